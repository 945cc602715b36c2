// Positioned console output on the 80x25 text display, in the current text attribute.
#pragma once

#include <cstdint>

namespace qv {

// The current text attribute: low nibble foreground, bits 4-6 background, bit 7 blink.
extern uint8_t text_attr;

// Keeps text_attr for a scope: the value it had when the guard was made comes back when the
// guard goes, whatever the scope set in between and however it was left.
class TextAttrGuard {
 public:
  TextAttrGuard() : saved_(text_attr) {}
  // Keeps the old value and sets `attr` for the scope.
  explicit TextAttrGuard(uint8_t attr) : saved_(text_attr) { text_attr = attr; }
  ~TextAttrGuard() { text_attr = saved_; }
  TextAttrGuard(const TextAttrGuard&) = delete;
  TextAttrGuard& operator=(const TextAttrGuard&) = delete;

 private:
  uint8_t saved_;
};

// Positions are 1-based (row 1-25, column 1-80). Row 26 puts the cursor below the screen.
int set_cursor(int row, int col);
// Writes exactly `width` cells from (row, col): the text, then blanks. Cursor unchanged.
void put_field(int row, int col, int width, const char* text);
// printf-style text at the cursor; returns the number of characters formatted (at most 499).
int screen_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void clear_screen();

// Packed cursor: 0-based row in the high byte, 0-based column in the low byte.
uint16_t get_cursor();
void put_cursor(uint16_t packed);

// Copies a rectangle's cells (character, attribute pairs, row by row) to or from `buffer`.
void save_region(int top, int left, int bottom, int right, uint8_t* buffer);
void restore_region(int top, int left, int bottom, int right, const uint8_t* buffer);
int clear_window(int top, int left, int bottom, int right);
void draw_box(int top, int left, int bottom, int right);

// Size of the formatting buffer of screen_printf, terminator included.
inline constexpr int kFormatBufferSize = 500;

}  // namespace qv
