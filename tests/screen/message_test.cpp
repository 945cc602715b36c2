// Messages on the key line of the shipped screens: what the row shows, and the row put back.
#include "screen/message.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/screen/shipped_screens.h"

namespace qv {
namespace {

class MessageTest : public testing::ShippedScreenFileTest {
 protected:
  void SetUp() override {
    ShippedScreenFileTest::SetUp();
    keys.on_key = [this](uint16_t) { at_key = row(24); };
  }

  std::string at_key;
};

TEST_F(MessageTest, TheKeyLineIsClearedAndPutBack) {
  show_screen(handle_, 5);
  const platform::TextDisplay before = screen();
  set_cursor(7, 9);
  text_attr = 0x1B;
  keys.push_key(0x2D78);
  EXPECT_EQ(show_message(24, 0x4F, "Cannot print: ", "no device named", "."), 0x2D78);
  // Not "SpCannot print: ...ng": nothing of the footer is left beside the message.
  EXPECT_EQ(at_key, testing::centred_row("Cannot print: no device named. Press any key."));
  EXPECT_EQ(std::memcmp(screen().buffer(), before.buffer(), platform::kBufferBytes), 0);
  EXPECT_EQ(cursor_row(), 7);
  EXPECT_EQ(cursor_col(), 9);
  EXPECT_EQ(text_attr, 0x1B);
}

TEST_F(MessageTest, OnlyTheReasonIsShortened) {
  const struct {
    const char* lead;
    std::string reason;
    const char* close;
    std::string shown;
  } cases[] = {
      {"The payment cannot be computed without a rate and a term.", "", "",
       "The payment cannot be computed without a rate and a term. Press any key."},
      // 48 characters are left for the reason: it fits exactly.
      {"Cannot print: ", std::string(48, 'r'), ".",
       "Cannot print: " + std::string(48, 'r') + ". Press any key."},
      // A place and why: the place loses its start, why stays.
      {"Cannot print: ", "/srv/" + std::string(60, 'd') + "/report.prn: Permission denied", ".",
       "Cannot print: ..." + std::string(45 - 30, 'd') +
           "/report.prn: Permission denied. Press any key."},
      // A long reason of words is cut after the last whole word that fits, never mid-word.
      {"Cannot print: ",
       "no print queue \"Second-floor printer by the window of the branch office\" (Not found)",
       ".", "Cannot print: no print queue \"Second-floor printer by the... Press any key."},
      // One long word: cut where the room ends.
      {"Cannot print: ", std::string(70, 'w'), ".",
       "Cannot print: " + std::string(45, 'w') + "... Press any key."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    show_screen(handle_, 5);
    keys.push_key(KEY_ENTER);
    show_message(24, 0x1B, c.lead, c.reason, c.close);
    EXPECT_EQ(at_key, testing::centred_row(c.shown));
    EXPECT_LE(c.shown.size(), 78u);
  }
}

}  // namespace
}  // namespace qv
