// The cells and cursor of the web backend as they go to the page.
#include "platform/web_link.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace qv::platform {
namespace {

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

// The page's side, as the update's description in web_link.h puts it: applies `update` to
// `cells` (character and attribute pairs) and gives the cursor and the runs' first cells and
// lengths; false for anything the description does not allow.
struct Run {
  int first;
  int count;
};
struct Decoded {
  int row = -1, col = -1;
  std::vector<Run> runs;
};
bool decode(const std::string& update, std::vector<uint8_t>& cells, Decoded& out) {
  auto byte = [&](std::size_t at) { return static_cast<uint8_t>(update[at]); };
  auto word = [&](std::size_t at) { return byte(at) | byte(at + 1) << 8; };
  if (update.size() < 3 || update[0] != 'U') return false;
  out.row = byte(1);
  out.col = byte(2);
  for (std::size_t at = 3; at < update.size();) {
    if (at + 4 > update.size()) return false;
    const int first = word(at);
    const int count = word(at + 2) & 0x0FFF;
    const int form = word(at + 2) & 0xF000;
    at += 4;
    if (count == 0 || first + count > 2000) return false;
    for (int i = 0; i < count; ++i) {
      uint8_t* cell = &cells[static_cast<std::size_t>(2 * (first + i))];
      if (form == 0 && at + 2 <= update.size()) {  // pairs
        cell[0] = byte(at++);
        cell[1] = byte(at++);
      } else if (form == 0x4000 && at + 1 + count <= update.size()) {  // attribute, characters
        cell[0] = byte(at + 1 + i);
        cell[1] = byte(at);
      } else if (form == 0x8000 && at + 2 <= update.size()) {  // one pair repeated
        cell[0] = byte(at);
        cell[1] = byte(at + 1);
      } else {
        return false;
      }
    }
    if (form == 0x4000) at += 1 + count;
    if (form == 0x8000) at += 2;
    out.runs.push_back({first, count});
  }
  return true;
}

// The bytes of the same cells as an update of pairs alone, touching runs joined.
std::size_t as_pairs(const std::vector<Run>& runs) {
  std::size_t size = 3;
  int end = -1;
  for (const Run& r : runs) {
    size += 2 * static_cast<std::size_t>(r.count) + (r.first == end ? 0 : 4);
    end = r.first + r.count;
  }
  return size;
}

std::vector<uint8_t> cells_of(const TextDisplay& d) {
  return {d.buffer(), d.buffer() + kBufferBytes};
}

// A screen like the program's: a box, labels with leader dots, a field of another colour.
TextDisplay form_screen() {
  TextDisplay d;
  for (int c = 0; c < 80; ++c) {
    d.put(0, c, 0xCD, 0x1F);
    d.put(24, c, ' ', 0x70);
  }
  const std::string label = "Client name ..........";
  for (int r = 3; r < 20; r += 2) {
    for (std::size_t i = 0; i < label.size(); ++i)
      d.put(r, 2 + static_cast<int>(i), static_cast<uint8_t>(label[i]), 0x07);
    for (int c = 26; c < 56; ++c) d.put(r, c, ' ', 0x1E);
  }
  const std::string keys = "F1 Help  F2 Save  F3 New  F9 Results  Esc Quit";
  for (std::size_t i = 0; i < keys.size(); ++i)
    d.put(24, 1 + static_cast<int>(i), static_cast<uint8_t>(keys[i]), 0x70);
  d.set_cursor(3, 26);
  return d;
}

TEST(WebLinkUpdate, FirstUpdateCarriesEveryCell) {
  TextDisplay d;
  d.set_cursor(3, 7);
  // A blank screen is one cell repeated: cells 0.., 2000 (0x7D0) of them, all ' ' in 0x07.
  EXPECT_EQ(encode_update(d, nullptr, true), bytes({'U', 3, 7, 0, 0, 0xD0, 0x87, ' ', 0x07}));

  const TextDisplay form = form_screen();
  const std::string u = encode_update(form, nullptr, true);
  std::vector<uint8_t> cells(kBufferBytes, 0);  // the page starts with nothing shown
  Decoded got;
  ASSERT_TRUE(decode(u, cells, got));
  EXPECT_EQ(cells, cells_of(form));
  EXPECT_EQ(got.row, 3);
  EXPECT_EQ(got.col, 26);
  EXPECT_LT(u.size(), kLargestUpdate / 4);  // under a quarter of the 4,007 bytes as pairs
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
            bytes({'U', 0, 0, 0, 0, 4, 0x40, 7, 'a', ' ', ' ', 'b',  //
                   7, 0, 1, 0, 'c', 7}));
}

TEST(WebLinkUpdate, EachFormWhereItIsCheapest) {
  const struct {
    const char* what;
    std::vector<std::pair<uint8_t, uint8_t>> cells;  // from cell 0 on a blank screen
    std::string runs;                                // what follows the cursor
  } cases[] = {
      {"different attributes go as pairs",
       {{'x', 0x1F}, {'y', 0x4E}, {'z', 0x07}},
       bytes({0, 0, 3, 0x00, 'x', 0x1F, 'y', 0x4E, 'z', 0x07})},
      {"one attribute goes once",
       {{'a', 0x1E}, {'b', 0x1E}, {'c', 0x1E}},
       bytes({0, 0, 3, 0x40, 0x1E, 'a', 'b', 'c'})},
      {"a repeated cell goes once",
       {{0xCD, 0x1F}, {0xCD, 0x1F}, {0xCD, 0x1F}, {0xCD, 0x1F}, {0xCD, 0x1F}},
       bytes({0, 0, 5, 0x80, 0xCD, 0x1F})},
      {"a text, then a line of one character",
       {{'N', 0x07},
        {'o', 0x07},
        {':', 0x07},
        {'.', 0x07},
        {'.', 0x07},
        {'.', 0x07},
        {'.', 0x07},
        {'.', 0x07},
        {'.', 0x07},
        {'.', 0x07},
        {'.', 0x07}},
       bytes({0, 0, 3, 0x40, 0x07, 'N', 'o', ':',  //
              3, 0, 8, 0x80, '.', 0x07})},
  };
  for (const auto& c : cases) {
    TextDisplay before;
    TextDisplay d = before;
    for (std::size_t i = 0; i < c.cells.size(); ++i)
      d.put(0, static_cast<int>(i), c.cells[i].first, c.cells[i].second);
    EXPECT_EQ(encode_update(d, before.buffer(), false), bytes({'U', 0, 0}) + c.runs) << c.what;
  }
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

// Screens changed at random, from a few cells to most of them, in few colours and many: what
// the page makes of each update is the screen, no update covers cells that did not change
// further than a short gap, and none is larger than the same cells sent as pairs.
TEST(WebLinkUpdate, RandomChangesRoundTripInNoMoreBytesThanPairs) {
  std::mt19937 random(20261225);
  TextDisplay shown = form_screen();
  std::vector<uint8_t> page(kBufferBytes, 0);
  Decoded first;
  ASSERT_TRUE(decode(encode_update(shown, nullptr, true), page, first));
  for (int turn = 0; turn < 400; ++turn) {
    TextDisplay now = shown;
    const int changes = 1 + static_cast<int>(random() % (turn % 4 == 0 ? 1500 : 12));
    const int colours = 1 + static_cast<int>(random() % 3);
    const int start = static_cast<int>(random() % 2000);
    for (int i = 0; i < changes; ++i) {
      // Mostly neighbours of the last change, as typing and redrawn lines are.
      const int cell = (start + i * (1 + static_cast<int>(random() % 3))) % 2000;
      const uint8_t ch = random() % 4 == 0 ? ' ' : static_cast<uint8_t>('a' + random() % 3);
      now.put(cell / 80, cell % 80, ch, static_cast<uint8_t>(0x07 + 0x10 * (random() % colours)));
    }
    now.set_cursor(static_cast<int>(random() % 25), static_cast<int>(random() % 80));
    const std::string u = encode_update(now, shown.buffer(), true);
    Decoded got;
    ASSERT_TRUE(decode(u, page, got)) << "turn " << turn;
    ASSERT_EQ(page, cells_of(now)) << "turn " << turn;
    EXPECT_EQ(got.row, now.cursor_row());
    EXPECT_EQ(got.col, now.cursor_col());
    EXPECT_LE(u.size(), as_pairs(got.runs)) << "turn " << turn;
    EXPECT_LE(u.size(), kLargestUpdate);
    // Every run starts and ends on a changed cell or joins one that does.
    for (std::size_t r = 0; r < got.runs.size(); ++r) {
      const int a = got.runs[r].first, b = a + got.runs[r].count - 1;
      auto changed = [&](int c) {
        return now.buffer()[2 * c] != shown.buffer()[2 * c] ||
               now.buffer()[2 * c + 1] != shown.buffer()[2 * c + 1];
      };
      const bool joins_before = r > 0 && got.runs[r - 1].first + got.runs[r - 1].count == a;
      const bool joins_after = r + 1 < got.runs.size() && got.runs[r + 1].first == b + 1;
      EXPECT_TRUE(changed(a) || joins_before) << "turn " << turn << " run " << r;
      EXPECT_TRUE(changed(b) || joins_after) << "turn " << turn << " run " << r;
    }
    shown = now;
  }
}

}  // namespace
}  // namespace qv::platform
