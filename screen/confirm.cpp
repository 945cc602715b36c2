// The confirmation box.
#include "screen/confirm.h"

#include <cstdint>
#include <cstring>

#include "platform/palette.h"
#include "screen/console.h"
#include "screen/keyboard.h"

namespace qv {

namespace {

// Draws a question over the top rows, reads keys until one is Y or N, then puts back the cells,
// cursor and text_attr. One static area holds what was covered, so calls must not nest.
struct SaveArea {
  uint8_t cells[6 * 80 * 2];
  uint16_t cursor;
  uint8_t attr;
};
SaveArea g_save;

constexpr uint8_t kFrameAttr = palette::kConfirmFrame;
constexpr uint8_t kMessageAttr = palette::kConfirmMessage;
constexpr uint8_t kPromptAttr = palette::kConfirmPrompt;

}  // namespace

int confirm(const char* message) {
  g_save.attr = text_attr;
  g_save.cursor = get_cursor();
  save_region(1, 1, 6, 80, g_save.cells);

  text_attr = kFrameAttr;
  draw_box(1, 1, 5, 80);
  text_attr = kMessageAttr;
  clear_window(2, 2, 4, 79);
  // Longer messages would run over the frame; the box holds 77 characters.
  const int len = static_cast<int>(strnlen(message, 77));
  put_field(2, 3, len, message);
  text_attr = kPromptAttr;
  put_field(4, 3, 19, "Are you sure (Y/N):");
  set_cursor(4, 22);

  int answer = 0;
  while (answer != 'y' && answer != 'n') {
    // The scan code is masked off, so only the character byte decides the answer.
    int ch = get_key() & 0xFF;
    // Fold to lower case so one test serves both: 'Y' (0x59) becomes 'y' (0x79).
    if (ch >= 'A' && ch <= 'Z') ch += 'a' - 'A';
    answer = ch;
  }

  restore_region(1, 1, 6, 80, g_save.cells);
  put_cursor(g_save.cursor);
  text_attr = g_save.attr;
  return answer;
}

}  // namespace qv
