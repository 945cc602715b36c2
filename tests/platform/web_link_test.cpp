// The cells and cursor of the web backend as they go to the page.
#include "platform/web_link.h"

#include <gtest/gtest.h>

namespace qv::platform {
namespace {

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

TEST(WebLinkUpdate, FirstUpdateCarriesEveryCell) {
  TextDisplay d;
  d.set_cursor(3, 7);
  const std::string u = encode_update(d, nullptr, true);
  ASSERT_EQ(u.size(), 3u + 4u + 2u * 2000u);
  EXPECT_EQ(u.substr(0, 7), bytes({'U', 3, 7, 0, 0, 0xD0, 0x07}));  // cells 0.., 2000 of them
  EXPECT_EQ(u.substr(7, 2), bytes({' ', 0x07}));
}

TEST(WebLinkUpdate, OneChangedCellIsNineBytes) {
  TextDisplay before;
  TextDisplay d = before;
  d.put(5, 10, 'A', 0x1B);  // cell 5 * 80 + 10 = 410 = 0x19A
  d.set_cursor(5, 11);
  EXPECT_EQ(encode_update(d, before.buffer(), true),
            bytes({'U', 5, 11, 0x9A, 0x01, 1, 0, 'A', 0x1B}));
}

TEST(WebLinkUpdate, NearbyChangesShareARunDistantOnesDoNot) {
  TextDisplay before;
  TextDisplay d = before;
  d.put(0, 0, 'a', 0x07);
  d.put(0, 3, 'b', 0x07);  // two unchanged cells between: one run of four cells
  d.put(0, 7, 'c', 0x07);  // three between: a run of its own
  EXPECT_EQ(encode_update(d, before.buffer(), false),
            bytes({'U', 0, 0, 0, 0,   4, 0, 'a', 7, ' ', 7, ' ', 7, 'b', 7,  //
                   7,   0, 1, 0, 'c', 7}));
}

TEST(WebLinkUpdate, CursorAloneAndNothingAtAll) {
  TextDisplay d;
  d.set_cursor(24, 79);
  EXPECT_EQ(encode_update(d, d.buffer(), true), bytes({'U', 24, 79}));
  EXPECT_EQ(encode_update(d, d.buffer(), false), "");
  d.set_cursor(25, 0);  // below the screen: hidden
  EXPECT_EQ(encode_update(d, d.buffer(), true), bytes({'U', 255, 0}));
}

TEST(WebLinkUpdate, BlinkTravelsInTheAttribute) {
  TextDisplay before;
  TextDisplay d = before;
  d.put(24, 79, 0xDB, 0x8E);  // the last cell, 1999 = 0x7CF: blinking yellow full block
  EXPECT_EQ(encode_update(d, before.buffer(), false),
            bytes({'U', 0, 0, 0xCF, 0x07, 1, 0, 0xDB, 0x8E}));
}

}  // namespace
}  // namespace qv::platform
