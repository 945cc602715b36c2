// The confirmation box: its look, the keys it takes and what it restores.
#include "screen/confirm.h"

#include <cstring>

#include "support/headless.h"

namespace qv {
namespace {

using ConfirmTest = testing::HeadlessTest;

// The tests queue the keys first and then call confirm, which takes them until a Y or N in either
// case and returns the small letter. What the box looks like while it waits is examined from the
// on_present hook, because the screen is put back by the time confirm returns. The question is 40
// characters long, and the column checks below count on that.
constexpr const char* kExit = "You have just requested to exit program!";

TEST_F(ConfirmTest, AnswersInEitherCase) {
  const struct {
    const char* typed;
    int answer;
  } cases[] = {{"y", 'y'}, {"Y", 'y'}, {"n", 'n'}, {"N", 'n'}, {"x1 \x1b\ry", 'y'}};
  // The last case puts five other keys before the "y"; each must be taken and ignored, leaving
  // none pending.
  for (const auto& c : cases) {
    keys.type(c.typed);
    EXPECT_EQ(confirm(kExit), c.answer) << c.typed;
    EXPECT_EQ(keys.pending(), 0u);
  }
}

TEST_F(ConfirmTest, OtherKeysLeaveTheBoxAsDrawn) {
  keys.push_keys({KEY_ESC, KEY_ENTER, KEY_F9, 0x0000, 0x1E61});
  keys.type("n");
  std::string shown[5];
  int seen = 0;
  keys.on_present = [&] {
    // The first five screens are kept, rows 1 to 6, so a change just below the five-row box would
    // show too.
    if (seen < 5) {
      std::string s;
      for (int r = 1; r <= 6; ++r) s += row(r);
      shown[seen++] = s;
    }
  };
  EXPECT_EQ(confirm(kExit), 'n');
  for (int i = 1; i < 5; ++i) EXPECT_EQ(shown[i], shown[0]);
}

TEST_F(ConfirmTest, LooksAsSpecifiedWhileWaiting) {
  bool checked = false;
  keys.on_present = [&] {
    // The hook can run more than once; only the first screen is checked.
    if (checked) return;
    checked = true;
    expect_double_box(1, 1, 5, 80);
    for (int r = 1; r <= 5; ++r) EXPECT_TRUE(attrs_are(r, 1, 1, 0x3B) && attrs_are(r, 80, 1, 0x3B));
    EXPECT_TRUE(attrs_are(1, 1, 80, 0x3B));
    EXPECT_EQ(text_at(2, 3, 40), kExit);
    // The question fills columns 3 to 42, and 37 blanks run from 43 to 79, just inside the border.
    EXPECT_EQ(text_at(2, 43, 37), std::string(37, ' '));
    EXPECT_TRUE(attrs_are(2, 2, 78, 0x3F));
    EXPECT_EQ(text_at(4, 3, 19), "Are you sure (Y/N):");
    EXPECT_TRUE(attrs_are(4, 3, 19, 0x30));
    EXPECT_TRUE(attrs_are(4, 22, 58, 0x3F));
    EXPECT_TRUE(attrs_are(3, 2, 78, 0x3F));
    EXPECT_EQ(cursor_row(), 4);
    // The prompt starts in column 3 and has 19 characters, so the answer is awaited in column 22.
    EXPECT_EQ(cursor_col(), 22);
  };
  keys.type("y");
  confirm(kExit);
  // Without this, a box that was never presented would pass.
  EXPECT_TRUE(checked);
}

TEST_F(ConfirmTest, RestoresRowsCursorAndAttribute) {
  for (int r = 1; r <= 7; ++r) {
    // Each row gets its own attribute, 0x11 to 0x77, so a row restored to the wrong place or
    // without its colours is noticed.
    text_attr = static_cast<uint8_t>(r * 0x11);
    put_field(r, 1, 80, ("line " + std::to_string(r)).c_str());
  }
  uint8_t before[7 * 80 * 2];
  save_region(1, 1, 7, 80, before);
  set_cursor(12, 33);
  text_attr = 0x1B;
  keys.type("Y");
  EXPECT_EQ(confirm(kExit), 'y');
  uint8_t after[7 * 80 * 2];
  save_region(1, 1, 7, 80, after);
  EXPECT_EQ(0, memcmp(before, after, sizeof before));
  EXPECT_EQ(cursor_row(), 12);
  EXPECT_EQ(cursor_col(), 33);
  EXPECT_EQ(text_attr, 0x1B);
}

}  // namespace
}  // namespace qv
