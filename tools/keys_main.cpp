// quorvant-keys: shows the colours, the character set and the code of every key pressed.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

#include "platform/command_line.h"
#include "platform/palette.h"
#include "platform/terminal.h"
#include "screen/console.h"
#include "screen/keyboard.h"

namespace qv {
namespace {

// Draws a fixed frame of colour samples and the character set once, then loops: show the log,
// place the cursor, wait for a key, add a line with its number, code and name. A 16-bit key code
// has the scan code in its high byte and the character in its low byte, and the naming works from
// these two halves. Drawing goes through a shared current colour, which each drawing function sets
// before it writes. Two Esc presses in a row end the loop.
constexpr int kLogTop = 8;
// Rows 8 to 24 lie just inside the log's box, which spans rows 7 to 25; likewise columns 43 to 78
// lie inside 41 to 80. A change here must go with the box in draw_frame.
constexpr int kLogRows = 17;
constexpr int kLogCol = 43;
constexpr int kLogWidth = 36;
constexpr int kPromptRow = 2;
constexpr int kPromptCol = 2;
constexpr const char* kPrompt = "Press a key:";

struct Named {
  uint16_t code;
  const char* name;
};

// Codes that the general rules in describe would name wrongly or not at all, so this table is
// searched first. 0x1C0A, for one, has the character 10 and would come out as Ctrl+J, and 0x532E
// would be a plain '.'.
constexpr Named kNamedKeys[] = {
    {KEY_ESC, "Esc"},
    {KEY_ENTER, "Enter"},
    {0x1C0A, "Ctrl+Enter"},
    {KEY_BACKSPACE, "Backspace"},
    {keys::kTab, "Tab"},
    {0x0F00, "Shift+Tab"},
    {KEY_LEFT, "Left"},
    {KEY_RIGHT, "Right"},
    {KEY_UP, "Up"},
    {KEY_DOWN, "Down"},
    {KEY_HOME, "Home"},
    {KEY_END, "End"},
    {keys::kPageUp, "PgUp"},
    {keys::kPageDown, "PgDn"},
    {KEY_INS, "Ins"},
    {KEY_DEL, "Del"},
    {KEY_CTRL_LEFT, "Ctrl+Left"},
    {KEY_CTRL_RIGHT, "Ctrl+Right"},
    {KEY_CTRL_HOME, "Ctrl+Home"},
    {KEY_CTRL_END, "Ctrl+End"},
    {0x8400, "Ctrl+PgUp"},
    {0x7600, "Ctrl+PgDn"},
    {KEY_PAD_PLUS, "keypad +"},
    {keys::kPadMinus, "keypad -"},
    {keys::kPadStar, "keypad *"},
    {0x352F, "keypad /"},
    {0x532E, "keypad ."},
    {0x5230, "keypad 0"},
    {0x4F31, "keypad 1"},
    {0x5032, "keypad 2"},
    {0x5133, "keypad 3"},
    {0x4B34, "keypad 4"},
    {0x4C35, "keypad 5"},
    {0x4D36, "keypad 6"},
    {0x4737, "keypad 7"},
    {0x4838, "keypad 8"},
    {0x4939, "keypad 9"},
    {0x0300, "Ctrl+2"},
};

// Letters and digits of the main keyboard by scan code, for Alt+key.
char main_key_for_scan(uint8_t scan) {
  static constexpr char kRowQ[] = "QWERTYUIOP";  // scan 0x10..0x19
  static constexpr char kRowA[] = "ASDFGHJKL";   // 0x1E..0x26
  static constexpr char kRowZ[] = "ZXCVBNM";     // 0x2C..0x32
  // The scan codes of a row run from left to right, so the offset picks the letter: 0x12 gives
  // kRowQ[2], 'E'.
  if (scan >= 0x10 && scan <= 0x19) return kRowQ[scan - 0x10];
  if (scan >= 0x1E && scan <= 0x26) return kRowA[scan - 0x1E];
  if (scan >= 0x2C && scan <= 0x32) return kRowZ[scan - 0x2C];
  // The digit row runs 1 to 9 and then 0, so zero has a line of its own. 0x7A gives '1' + 2, '3'.
  if (scan >= 0x78 && scan <= 0x80) return static_cast<char>('1' + scan - 0x78);
  if (scan == 0x81) return '0';
  if (scan == 0x82) return '-';
  if (scan == 0x83) return '=';
  // Zero means no such key; describe relies on it to go on to its later rules.
  return 0;
}

// The order of the tests matters: exact codes first, then function keys, Alt, Ctrl and printable
// characters, each taking only what the earlier ones left. A code that no rule covers gives an
// empty name, and the log still shows its number.
std::string describe(KeyCode key) {
  for (const Named& n : kNamedKeys)
    if (n.code == key) return n.name;
  const uint8_t scan = key >> 8;
  const uint8_t ch = key & 0xFF;
  char text[40];
  if (scan >= 0x3B && scan <= 0x44 && ch == 0) {
    // 0x3B gives F1 and 0x44 gives F10.
    std::snprintf(text, sizeof text, "F%d", scan - 0x3A);
  } else if (ch == 0 && main_key_for_scan(scan) != 0) {
    std::snprintf(text, sizeof text, "Alt+%c", main_key_for_scan(scan));
  } else if (ch >= 1 && ch <= 26) {
    // Control characters 1 to 26 stand for the letters in order: 0x1E01 has the character 1 and
    // becomes Ctrl+A.
    std::snprintf(text, sizeof text, "Ctrl+%c", 'A' + ch - 1);
  } else if (ch >= 0x20 && scan != 0) {
    std::snprintf(text, sizeof text, "'%c'", ch);
  } else if (ch >= 0x80) {
    // Reached only with scan code 0, a character that came without a key. Its code is shown as
    // well as its glyph.
    std::snprintf(text, sizeof text, "character %02Xh '%c'", ch, ch);
  } else if (key == 0) {
    return "Ctrl+Break";
  } else {
    return "";
  }
  return text;
}

// Called once, before the loop. Only the log's rows and the shift flags are written again after
// each key.
void draw_frame() {
  text_attr = palette::kPlain;
  clear_screen();
  text_attr = palette::kNotice;
  put_field(1, 1, 80,
            " quorvant-keys: the code of each key pressed. Ins: cursor off/on. Esc Esc: end");
  text_attr = palette::kPlain;
  put_field(kPromptRow, kPromptCol, 12, kPrompt);

  // The sixteen colours as text colours on black, and the eight backgrounds.
  put_field(3, 2, 11, "Colours");
  put_field(5, 2, 11, "Backgrounds");
  for (int i = 0; i < 16; ++i) {
    char label[4];
    std::snprintf(label, sizeof label, " %X", i);
    text_attr = static_cast<uint8_t>(i);
    // Byte DBh is the full block of code page 437, so it shows the text colour alone. The label
    // goes below in the plain colour, as colour 0 could not be seen on black.
    put_field(3, 14 + 3 * i, 3, "\xDB\xDB");
    text_attr = palette::kPlain;
    put_field(4, 14 + 3 * i, 3, label);
  }
  for (int i = 0; i < 8; ++i) {
    char label[4];
    std::snprintf(label, sizeof label, " %X ", i);
    // The background is in the bits above the low four, with bright white text: i = 4 gives 4Fh.
    text_attr = static_cast<uint8_t>(i << 4 | 0x0F);
    put_field(5, 14 + 3 * i, 3, label);
  }
  text_attr = 0x1B;
  put_field(5, 40, 10, " 1Bh text ");
  text_attr = 0x70;
  put_field(5, 51, 10, " 70h text ");
  text_attr = 0x8F;
  put_field(5, 62, 10, " 8Fh text ");
  text_attr = 0x01;
  put_field(5, 73, 7, " 01h ");

  // The character set: row x, column y shows byte xy.
  text_attr = palette::kPlain;
  draw_box(7, 1, 25, 38);
  put_field(8, 3, 35, "   0 1 2 3 4 5 6 7 8 9 A B C D E F");
  for (int r = 0; r < 16; ++r) {
    char label[4];
    std::snprintf(label, sizeof label, "%X0", r);
    put_field(9 + r, 3, 3, label);
    for (int c = 0; c < 16; ++c) {
      // The high digit picks the row and the low digit the column, two columns apart: DBh is drawn
      // at row 9 + 13 = 22, column 6 + 22 = 28.
      const char glyph[2] = {static_cast<char>(r * 16 + c), '\0'};
      if (glyph[0] == '\0') continue;  // byte 0 shows as a blank
      put_field(9 + r, 6 + 2 * c, 1, glyph);
    }
  }

  draw_box(7, 41, 25, 80);
  put_field(7, 43, 19, " Keys, newest last ");
}

void draw_log(const std::deque<std::string>& log) {
  text_attr = palette::kPlain;
  for (int i = 0; i < kLogRows; ++i) {
    // Index of the oldest line that still fits: 0 up to 17 lines, 3 for 20.
    const std::size_t first = log.size() > kLogRows ? log.size() - kLogRows : 0;
    const std::size_t at = first + static_cast<std::size_t>(i);
    // Rows beyond the end of the log are written too, as empty fields.
    put_field(kLogTop + i, kLogCol, kLogWidth, at < log.size() ? log[at].c_str() : "");
  }
}

void place_cursor() {
  // Bit 80h of the PC shift flags is the Insert state, which each press of Ins toggles.
  const bool hidden = (shift_state() & 0x80) != 0;
  char flags[24];
  std::snprintf(flags, sizeof flags, "Shift flags %02Xh", shift_state());
  text_attr = palette::kPlain;
  put_field(kPromptRow, 60, 20, flags);
  if (hidden) {
    // Row 26 is below the last of the 25 rows, which puts the cursor out of sight.
    set_cursor(26, 1);
  } else {
    // The prompt has 12 characters from column 2, so the cursor stands at column 15, one blank
    // after it.
    set_cursor(kPromptRow, kPromptCol + static_cast<int>(std::strlen(kPrompt)) + 1);
  }
}

int run_keys() {
  draw_frame();
  std::deque<std::string> log;
  unsigned count = 0;
  bool last_was_esc = false;
  for (;;) {
    draw_log(log);
    place_cursor();
    const KeyCode key = get_key();
    char line[64];
    // Number, code and gaps take 15 of the field's 36 columns, as long as the count has no more
    // than five digits, which leaves 21 for the name.
    std::snprintf(line, sizeof line, "%5u  0x%04X  %s", ++count, key, describe(key).c_str());
    log.emplace_back(line);
    if (log.size() > kLogRows) log.pop_front();
    if (key == KEY_ESC && last_was_esc) break;
    // Any other key in between clears this, so Esc, A, Esc does not end the program.
    last_was_esc = key == KEY_ESC;
  }
  text_attr = palette::kPlain;
  clear_screen();
  return 0;
}

}  // namespace
}  // namespace qv

int main(int argc, char** argv) {
  constexpr const char* kProgram = "quorvant-keys";
  qv::platform::CommandLine line;
  std::string error;
  // Arguments, help and version are dealt with before the terminal is taken over, so their text
  // appears as ordinary output.
  if (!qv::platform::parse_command_line(argc, argv, {}, line, error))
    return qv::platform::command_line_error(kProgram, error);
  if (line.help) {
    return qv::platform::print_text(
        kProgram,
        "Usage: quorvant-keys\n"
        "  or:  quorvant-keys --help | --version\n"
        "\n"
        "Shows the colours and the character set as quorvant draws them, and the 16-bit PC code\n"
        "of each key pressed (scan code, then character code). Press Esc twice in a row to end.\n"
        "Run it when a key does not do what it should: what it shows is what quorvant receives.\n"
        "TERM, NO_COLOR and ESCDELAY act as they do for quorvant.\n"
        "\n" +
            qv::platform::option_help({}, 11) +
            "\n"
            "Exit status: 0 after Esc twice, 2 for a bad command line or when there is no\n"
            "terminal to run on.\n");
  }
  if (line.version) return qv::platform::print_text(kProgram, qv::platform::version_text(kProgram));
  if (!line.operands.empty())
    return qv::platform::command_line_error(kProgram,
                                            "unexpected argument '" + line.operands[0] + "'");
  // The result of run_keys is passed on as the exit status.
  return qv::platform::run_in_terminal([] { return qv::run_keys(); });
}
