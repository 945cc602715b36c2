// The virtual PC text display: 80x25 character/attribute cells, a cursor and a video mode.
#pragma once

#include <array>
#include <cstdint>

#include "platform/palette.h"

namespace qv::platform {

inline constexpr int kRows = 25;
inline constexpr int kCols = 80;
inline constexpr int kBufferBytes = kRows * kCols * 2;

inline constexpr int kModeColour = 3;
inline constexpr int kModeMono = 7;

// Stands where the PC had its video BIOS and its text buffer. The PC code waited for the
// vertical retrace, masked interrupts and switched the display off only to keep the colour
// adapter from showing snow; a virtual buffer cannot snow, so none of that exists here.
class TextDisplay {
 public:
  TextDisplay() { clear(palette::kPlain); }

  // Character byte then attribute byte for each cell, row after row.
  uint8_t* buffer() { return buf_.data(); }
  const uint8_t* buffer() const { return buf_.data(); }

  // Positions here are 0-based.
  uint8_t char_at(int row, int col) const { return buf_[offset(row, col)]; }
  uint8_t attr_at(int row, int col) const { return buf_[offset(row, col) + 1]; }
  void put(int row, int col, uint8_t ch, uint8_t attr);

  // The cursor may stand off the screen (row 25 or more, as the BIOS allows); it is then hidden.
  int cursor_row() const { return cursor_row_; }
  int cursor_col() const { return cursor_col_; }
  void set_cursor(int row, int col);
  bool cursor_visible() const;

  int video_mode() const { return video_mode_; }
  void set_video_mode(int mode) { video_mode_ = mode; }

  // Scrolls the window (0-based, inclusive corners) up by `lines`; 0 blanks it. New lines are
  // blanks in `attr`. Corners outside the screen are clamped to it.
  void scroll_up(int lines, int top, int left, int bottom, int right, uint8_t attr);
  // Writes `count` copies of ch/attr from the cursor on in buffer order; the cursor stays.
  void write_char_attr(uint8_t ch, uint8_t attr, int count);

  void clear(uint8_t attr);

 private:
  static int offset(int row, int col) { return (row * kCols + col) * 2; }

  std::array<uint8_t, kBufferBytes> buf_{};
  int cursor_row_ = 0;
  int cursor_col_ = 0;
  int video_mode_ = kModeColour;
};

// The one display of the running program.
TextDisplay& display();

}  // namespace qv::platform
