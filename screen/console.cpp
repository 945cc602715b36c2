// Positioned console output on the virtual text display.
#include "screen/console.h"

#include <cstdarg>
#include <cstdio>

#include "platform/display.h"
#include "platform/palette.h"

namespace qv {

// Draws text, boxes and blank areas on the shared display, and copies rectangles out of it and
// back. Row and column arguments are 1-based and become 0-based here; the packed cursor is 0-based
// already. put_field fills cells directly and leaves the cursor alone, while screen_printf and
// draw_box move it. Colours come from the shared text_attr, so set it before drawing;
// restore_region instead uses the attributes in its buffer.
uint8_t text_attr = palette::kPlain;

namespace {

using platform::display;
using platform::kCols;
using platform::kRows;

char g_format_buffer[kFormatBufferSize];

// Writes ch at the cursor, as the video BIOS does, then advances the cursor one cell.
void bios_put_and_advance(uint8_t ch) {
  auto& d = display();
  d.write_char_attr(ch, text_attr, 1);
  int row = d.cursor_row();
  int col = d.cursor_col();
  // In the last cell of the last row neither branch applies: the cursor stays and nothing scrolls.
  if (col < kCols - 1) {
    ++col;
  } else if (row < kRows - 1) {
    col = 0;
    ++row;
  }
  d.set_cursor(row, col);
}

// There is no wrapping here, so the run must end before the row does.
void bios_put_run(uint8_t ch, int count) {
  auto& d = display();
  d.write_char_attr(ch, text_attr, count);
  d.set_cursor(d.cursor_row(), d.cursor_col() + count);
}

}  // namespace

int set_cursor(int row, int col) {
  display().set_cursor(row - 1, col - 1);
  return 0;
}

void put_field(int row, int col, int width, const char* text) {
  if (width <= 0) return;
  uint8_t* buf = display().buffer();
  // Cells count row by row from 0: row 2, column 3 is cell 82, at bytes 164 and 165.
  int pos = (row - 1) * kCols + (col - 1);
  bool ended = false;
  for (int i = 0; i < width; ++i, ++pos) {
    uint8_t ch = ' ';
    if (!ended) {
      ch = static_cast<uint8_t>(text[i]);
      if (ch == 0) {
        ended = true;
        ch = ' ';
      }
    }
    if (pos < 0 || pos >= kRows * kCols) continue;  // never outside the buffer
    buf[pos * 2] = ch;
    buf[pos * 2 + 1] = text_attr;
  }
}

int screen_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(g_format_buffer, sizeof g_format_buffer, format, args);
  va_end(args);
  if (n < 0) n = 0;
  // vsnprintf returns the untruncated length, which may exceed the buffer; 600 becomes 499, the
  // characters really stored.
  if (n > kFormatBufferSize - 1) n = kFormatBufferSize - 1;

  auto& d = display();
  int row = d.cursor_row();
  int col = d.cursor_col();
  auto new_line = [&] {
    col = 0;
    if (row < kRows - 1) {
      ++row;
    } else {
      d.scroll_up(1, 0, 0, kRows - 1, kCols - 1, text_attr);
      row = kRows - 1;
    }
  };
  for (int i = 0; i < n; ++i) {
    const uint8_t ch = static_cast<uint8_t>(g_format_buffer[i]);
    if (ch == 0) break;
    if (ch == 0x0A) {
      new_line();
    } else if (ch == 0x0D) {
      col = 0;
    } else if (ch == 0x08 && col > 0) {
      --col;
    } else if (ch == 0x0C) {
      d.scroll_up(0, 0, 0, kRows - 1, kCols - 1, text_attr);
      row = 0;
      col = 0;
    } else if (ch == 0x09) {
      col += 8;
      // A tab moves eight columns on, not to a tab stop: 70 goes to 78, but 71 reaches 79 and
      // starts a new line.
      if (col >= kCols - 1) new_line();
    } else {
      d.put(row, col, ch, text_attr);
      // Filling the last column wraps at once, so a line feed after a full 80-character row leaves
      // a blank row.
      if (col < kCols - 1) {
        ++col;
      } else {
        new_line();
      }
    }
  }
  d.set_cursor(row, col);
  return n;
}

void clear_screen() { screen_printf("\f"); }

uint16_t get_cursor() {
  const auto& d = display();
  // Row 3, column 21 packs to 0x0315.
  return static_cast<uint16_t>((d.cursor_row() & 0xFF) << 8 | (d.cursor_col() & 0xFF));
}

void put_cursor(uint16_t packed) { display().set_cursor(packed >> 8, packed & 0xFF); }

// Both corners are included, so the buffer needs rows * columns * 2 bytes: 960 for 6 by 80.
void save_region(int top, int left, int bottom, int right, uint8_t* buffer) {
  const auto& d = display();
  for (int r = top - 1; r <= bottom - 1; ++r) {
    for (int c = left - 1; c <= right - 1; ++c) {
      *buffer++ = d.char_at(r, c);
      *buffer++ = d.attr_at(r, c);
    }
  }
}

void restore_region(int top, int left, int bottom, int right, const uint8_t* buffer) {
  auto& d = display();
  for (int r = top - 1; r <= bottom - 1; ++r) {
    for (int c = left - 1; c <= right - 1; ++c) {
      d.put(r, c, buffer[0], buffer[1]);
      buffer += 2;
    }
  }
}

int clear_window(int top, int left, int bottom, int right) {
  display().scroll_up(0, top - 1, left - 1, bottom - 1, right - 1, text_attr);
  return 0;
}

void draw_box(int top, int left, int bottom, int right) {
  auto& d = display();
  set_cursor(top, left);
  bios_put_and_advance(0xC9);
  bios_put_run(0xCD, right - left - 1);
  bios_put_and_advance(0xBB);
  for (int r = top + 1; r <= bottom; ++r) {
    set_cursor(r, right);
    d.write_char_attr(0xBA, text_attr, 1);
  }
  // The loop leaves the cursor on the bottom cell of the side, so the corner replaces the bar just
  // drawn there.
  bios_put_and_advance(0xBC);
  for (int r = top + 1; r <= bottom; ++r) {
    set_cursor(r, left);
    d.write_char_attr(0xBA, text_attr, 1);
  }
  bios_put_and_advance(0xC8);
  bios_put_run(0xCD, right - left - 1);
}

}  // namespace qv
