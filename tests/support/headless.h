// Test support: a fresh headless display and keyboard, and the program's state as at its start,
// for each test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "app/program_state.h"
#include "platform/display.h"
#include "platform/headless.h"
#include "screen/console.h"
#include "screen/keyboard.h"

namespace qv::testing {

// A row as a message or notice leaves it: `text` centred between the frame's borders (78
// columns, the odd blank after it), `border` in columns 1 and 80: the frame's double line in
// code page 437, or a blank where no screen is painted.
inline std::string centred_row(const std::string& text, const std::string& border = "\xBA") {
  const std::size_t before = (78 - text.size()) / 2;
  return border + std::string(before, ' ') + text + std::string(78 - before - text.size(), ' ') +
         border;
}

class HeadlessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::display() = platform::TextDisplay();
    platform::set_backend(&keys);
    reset_program_state();
  }
  // What a test leaves (a key table, screen files, a print destination of its own) is not
  // seen by the next.
  void TearDown() override {
    reset_program_state();
    platform::reset_backend();
  }

  platform::TextDisplay& screen() { return platform::display(); }
  // 1-based row, as the program speaks of rows.
  std::string row(int r) { return platform::row_text(screen(), r - 1); }
  // Text of `len` cells from (r, c), 1-based.
  std::string text_at(int r, int c, int len) { return row(r).substr(c - 1, len); }
  uint8_t attr_at(int r, int c) { return screen().attr_at(r - 1, c - 1); }
  uint8_t char_at(int r, int c) { return screen().char_at(r - 1, c - 1); }
  // True when every cell of [c, c+len) on row r has attribute a.
  bool attrs_are(int r, int c, int len, uint8_t a) {
    for (int i = 0; i < len; ++i)
      if (attr_at(r, c + i) != a) return false;
    return true;
  }
  // Expects the double-line frame of code page 437 around rows top..bottom, columns
  // left..right.
  void expect_double_box(int top, int left, int bottom, int right) {
    EXPECT_EQ(char_at(top, left), 0xC9);
    EXPECT_EQ(char_at(top, right), 0xBB);
    EXPECT_EQ(char_at(bottom, left), 0xC8);
    EXPECT_EQ(char_at(bottom, right), 0xBC);
    for (int c = left + 1; c < right; ++c) {
      EXPECT_EQ(char_at(top, c), 0xCD);
      EXPECT_EQ(char_at(bottom, c), 0xCD);
    }
    for (int r = top + 1; r < bottom; ++r) {
      EXPECT_EQ(char_at(r, left), 0xBA);
      EXPECT_EQ(char_at(r, right), 0xBA);
    }
  }
  // 1-based cursor.
  int cursor_row() { return screen().cursor_row() + 1; }
  int cursor_col() { return screen().cursor_col() + 1; }

  platform::HeadlessBackend keys;
};

}  // namespace qv::testing
