// The virtual PC text display.
#include "platform/display.h"

#include <algorithm>

namespace qv::platform {

// Keeps the screen as pairs of character and attribute bytes in one buffer, shared through
// display(). Single cells off the screen are dropped, and scrolling clamps its window before it
// moves cells the same way; runs from the cursor and clearing index the buffer directly within
// their own limits. The cursor is stored unchecked, so a run tests it first.
void TextDisplay::put(int row, int col, uint8_t ch, uint8_t attr) {
  if (row < 0 || row >= kRows || col < 0 || col >= kCols) return;
  buf_[offset(row, col)] = ch;
  buf_[offset(row, col) + 1] = attr;
}

void TextDisplay::set_cursor(int row, int col) {
  cursor_row_ = row;
  cursor_col_ = col;
}

bool TextDisplay::cursor_visible() const {
  return cursor_row_ >= 0 && cursor_row_ < kRows && cursor_col_ >= 0 && cursor_col_ < kCols;
}

void TextDisplay::scroll_up(int lines, int top, int left, int bottom, int right, uint8_t attr) {
  top = std::max(top, 0);
  left = std::max(left, 0);
  bottom = std::min(bottom, kRows - 1);
  right = std::min(right, kCols - 1);
  if (top > bottom || left > right) return;
  const int height = bottom - top + 1;
  if (lines <= 0 || lines >= height) lines = height;
  // Rows go top down so that each source is read before it is overwritten. Scrolling rows 5 to 9
  // by two copies 7 to 9 onto 5 to 7 and blanks 8 and 9.
  for (int r = top; r <= bottom; ++r) {
    const int src = r + lines;
    for (int c = left; c <= right; ++c) {
      if (src <= bottom) {
        put(r, c, char_at(src, c), attr_at(src, c));
      } else {
        put(r, c, ' ', attr);
      }
    }
  }
}

void TextDisplay::write_char_attr(uint8_t ch, uint8_t attr, int count) {
  if (!cursor_visible()) return;
  int pos = cursor_row_ * kCols + cursor_col_;
  // A run goes on into the next row but stops at the buffer's end.
  for (int i = 0; i < count && pos < kRows * kCols; ++i, ++pos) {
    buf_[pos * 2] = ch;
    buf_[pos * 2 + 1] = attr;
  }
}

void TextDisplay::clear(uint8_t attr) {
  for (int i = 0; i < kRows * kCols; ++i) {
    buf_[i * 2] = ' ';
    buf_[i * 2 + 1] = attr;
  }
}

TextDisplay& display() {
  static TextDisplay the_display;
  return the_display;
}

}  // namespace qv::platform
