// Console output: fields, formatted text, clearing, boxes and saved regions.
#include <string>

#include "support/headless.h"

namespace qv {
namespace {

using ConsoleTest = testing::HeadlessTest;

// The tests draw on a screen in memory through the console calls and read back characters,
// attributes and cursor. Rows and columns count from 1 on a screen of 25 by 80, and text_attr is
// the shared state that colours what is written. put_field places text without moving the cursor,
// while screen_printf writes at the cursor, moves it, wraps and scrolls.
TEST_F(ConsoleTest, PutFieldPadsCutsAndKeepsCursor) {
  set_cursor(3, 3);
  text_attr = 0x1B;
  put_field(5, 10, 6, "AB");
  // Read from one column before the field: a blank, "AB", four blanks of padding, then one cell
  // beyond the field, whose attribute must not change.
  EXPECT_EQ(text_at(5, 9, 8), " AB     ");
  EXPECT_TRUE(attrs_are(5, 10, 6, 0x1B));
  EXPECT_EQ(attr_at(5, 16), 0x07);
  EXPECT_EQ(cursor_row(), 3);
  EXPECT_EQ(cursor_col(), 3);

  put_field(6, 1, 3, "ABCDEF");
  EXPECT_EQ(text_at(6, 1, 5), "ABC  ");
  // A width of 0 writes nothing, not even an attribute.
  put_field(7, 1, 0, "XYZ");
  EXPECT_EQ(text_at(7, 1, 3), "   ");
  EXPECT_EQ(attr_at(7, 1), 0x07);
}

TEST_F(ConsoleTest, PutFieldRunsOnToNextRowAndStopsAtScreenEnd) {
  put_field(1, 79, 4, "WXYZ");
  EXPECT_EQ(text_at(1, 79, 2), "WX");
  EXPECT_EQ(text_at(2, 1, 2), "YZ");
  put_field(25, 79, 10, "0123456789");  // must not write past the last cell
  EXPECT_EQ(text_at(25, 79, 2), "01");
}

TEST_F(ConsoleTest, PrintfWrapsAtRowEnd) {
  set_cursor(3, 1);
  const std::string text(85, 'x');
  // 80 characters fill row 3 and the other 5 go to row 4, which leaves the cursor in column 6.
  EXPECT_EQ(screen_printf("%s", text.c_str()), 85);
  EXPECT_EQ(row(3), std::string(80, 'x'));
  EXPECT_EQ(text_at(4, 1, 6), "xxxxx ");
  EXPECT_EQ(cursor_row(), 4);
  EXPECT_EQ(cursor_col(), 6);
}

TEST_F(ConsoleTest, LineFeedOnLastRowScrolls) {
  text_attr = 0x1B;
  put_field(2, 1, 3, "TOP");
  put_field(25, 1, 4, "LAST");
  set_cursor(25, 10);
  screen_printf("\n");
  // Everything moved up one row: "TOP" from 2 to 1 and "LAST" from 25 to 24. The new bottom row
  // takes the current attribute.
  EXPECT_EQ(text_at(1, 1, 3), "TOP");
  EXPECT_EQ(text_at(24, 1, 4), "LAST");
  EXPECT_EQ(row(25), std::string(80, ' '));
  EXPECT_TRUE(attrs_are(25, 1, 80, 0x1B));
  EXPECT_EQ(cursor_row(), 25);
  EXPECT_EQ(cursor_col(), 1);
}

TEST_F(ConsoleTest, ControlCharacters) {
  struct Case {
    int col;
    const char* text;
    int end_row, end_col;
    const char* shown;  // row 10 from column 1
  };
  const Case cases[] = {
      {72, "\t", 11, 1, ""},          // tab at column 72 or later: next line
      {71, "\tZ", 10, 80, ""},        // column 71 + 8 = 79 (0-based 78): still this line
      {1, "\b", 10, 2, "\x08"},       // backspace in column 1 is a character
      {5, "AB\bC", 10, 7, "    AC"},  // backspace steps back
      {5, "AB\rC", 10, 2, "C   AB"},  // carriage return
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh screen for each case, since all of them write on row 10.
    screen() = platform::TextDisplay();
    set_cursor(10, c.col);
    screen_printf("%s", c.text);
    EXPECT_EQ(cursor_row(), c.end_row);
    EXPECT_EQ(cursor_col(), c.end_col);
    const std::string shown = c.shown;
    // An empty `shown` means that only the cursor is checked.
    if (!shown.empty()) {
      EXPECT_EQ(text_at(10, 1, static_cast<int>(shown.size())), shown);
    }
  }
}

TEST_F(ConsoleTest, TabLandsEightColumnsOn) {
  set_cursor(4, 1);
  // A tab adds eight columns to where the cursor is and does not go to a fixed stop: after "A" it
  // stands in column 2, so "B" lands in 10.
  screen_printf("A\tB");
  EXPECT_EQ(text_at(4, 1, 11), "A        B ");  // column 2 + 8
  EXPECT_EQ(cursor_col(), 11);
}

TEST_F(ConsoleTest, FormatBufferIsNeverOverrun) {
  set_cursor(1, 1);
  const std::string text(700, 'q');
  // The result counts the characters kept, 499, where the standard printf functions would report
  // all 700.
  EXPECT_EQ(screen_printf("%s", text.c_str()), 499);
  EXPECT_EQ(cursor_row(), 7);  // 499 = 6 rows of 80 + 19
  EXPECT_EQ(cursor_col(), 20);
}

TEST_F(ConsoleTest, ClearScreenUsesTextAttr) {
  screen_printf("junk");
  text_attr = 0x1B;
  clear_screen();
  for (int r = 1; r <= 25; ++r) {
    EXPECT_EQ(row(r), std::string(80, ' '));
    EXPECT_TRUE(attrs_are(r, 1, 80, 0x1B));
  }
  EXPECT_EQ(cursor_row(), 1);
  EXPECT_EQ(cursor_col(), 1);
}

// The guard writes in its attribute and gives the caller's back on every way out of a scope.
TEST_F(ConsoleTest, TextAttrGuardPutsTheCallersAttributeBack) {
  text_attr = 0x1B;
  const auto write_in_red = [](bool early) {
    const TextAttrGuard red(0x4F);
    put_field(3, 1, 2, "AB");
    if (early) return;
    // The attribute is changed again inside the scope, so the guard must put back the one it saved
    // on entry.
    text_attr = 0x70;
    put_field(3, 3, 2, "CD");
  };
  write_in_red(true);
  EXPECT_EQ(text_attr, 0x1B);
  write_in_red(false);
  EXPECT_EQ(text_attr, 0x1B);
  EXPECT_TRUE(attrs_are(3, 1, 2, 0x4F));
  EXPECT_TRUE(attrs_are(3, 3, 2, 0x70));
  {
    // A guard given no attribute must restore the caller's as well.
    const TextAttrGuard keep;
    text_attr = 0x07;
  }
  EXPECT_EQ(text_attr, 0x1B);
}

TEST_F(ConsoleTest, DrawBoxFullWidth) {
  text_attr = 0x3B;
  put_field(3, 2, 3, "in");
  draw_box(1, 1, 5, 80);
  expect_double_box(1, 1, 5, 80);
  EXPECT_EQ(text_at(3, 2, 2), "in");  // interior untouched
  for (int r = 1; r <= 5; ++r) {
    EXPECT_EQ(attr_at(r, 1), 0x3B);
    EXPECT_EQ(attr_at(r, 80), 0x3B);
  }
  EXPECT_EQ(attr_at(3, 2), 0x3B);  // the field written above, in 3Bh as well
  // Drawing a box moves the cursor, unlike put_field: it ends on the bottom right corner.
  EXPECT_EQ(cursor_row(), 5);
  EXPECT_EQ(cursor_col(), 80);
}

TEST_F(ConsoleTest, SaveAndRestoreRegion) {
  for (int r = 1; r <= 6; ++r) {
    text_attr = static_cast<uint8_t>(0x10 + r);
    put_field(r, 1, 80, ("row " + std::to_string(r)).c_str());
  }
  uint8_t before[6 * 80 * 2];
  uint8_t saved[6 * 80 * 2];
  // Two copies are taken, so the comparison does not depend on the buffer handed to
  // restore_region.
  save_region(1, 1, 6, 80, saved);
  save_region(1, 1, 6, 80, before);
  text_attr = 0x4F;
  clear_window(1, 1, 6, 80);
  put_field(2, 5, 10, "scribble");
  restore_region(1, 1, 6, 80, saved);
  uint8_t after[6 * 80 * 2];
  save_region(1, 1, 6, 80, after);
  EXPECT_EQ(0, memcmp(before, after, sizeof before));
}

TEST_F(ConsoleTest, ClearWindowBlanksExactlyTheRectangle) {
  for (int r = 1; r <= 25; ++r) put_field(r, 1, 80, std::string(80, '#').c_str());
  text_attr = 0x3F;
  // The numbers are top, left, bottom and right, all inclusive: columns 1 and 80 and rows 1 and 5
  // keep their '#'.
  clear_window(2, 2, 4, 79);
  EXPECT_EQ(text_at(2, 1, 3), "#  ");
  EXPECT_EQ(text_at(4, 78, 3), "  #");
  EXPECT_EQ(text_at(5, 2, 1), "#");
  EXPECT_EQ(attr_at(3, 40), 0x3F);
  EXPECT_EQ(attr_at(1, 40), 0x07);
}

TEST_F(ConsoleTest, CursorPacksRowAndColumn) {
  set_cursor(4, 22);
  // The row goes in the high byte and the column in the low one, both from 0: row 4 gives 3 and
  // column 22 gives 21, or 0x15. In the same way 0x1800 is row 25, column 1.
  EXPECT_EQ(get_cursor(), 0x0315);
  put_cursor(0x1800);
  EXPECT_EQ(cursor_row(), 25);
  EXPECT_EQ(cursor_col(), 1);
  // Row 26 is below the screen, which hides the cursor.
  set_cursor(26, 1);
  EXPECT_FALSE(screen().cursor_visible());
}

}  // namespace
}  // namespace qv
