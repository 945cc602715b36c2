// The screen file loader and painter: slots, base chains, clearing, the cell codes, bad files.
#include "screen/screen_file.h"

#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/headless.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// One screen of a hand-made file.
struct Layer {
  // The tests fill a Layer by position, as in {stream, base, clear, attr, window}, so the order of
  // these fields must stay.
  Bytes stream;
  // The number, counted from 1, of the screen painted beneath this one; 0 means none.
  uint16_t base = 0;
  uint8_t clear = 0;
  uint8_t attr = 0x07;
  // Top, left, bottom and right, counted from 1 and inclusive. It bounds only the clearing: the
  // stream may paint outside it.
  std::array<uint16_t, 4> window{1, 1, 25, 80};
};

// Stores the low byte first. The vector grows with zeros when the place lies past its end, and
// bits above the sixteenth are dropped, so a larger value would be stored wrong without notice.
void put16(Bytes& b, std::size_t at, uint32_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Header, index at 186, then one block per screen, exactly as the format lays them out.
Bytes image_of(const std::vector<Layer>& layers) {
  // The header stays zero except for the number of screens at 86 and the offset of the index at
  // 90.
  Bytes b(186, 0);
  put16(b, 86, static_cast<uint32_t>(layers.size()));
  put16(b, 90, 186);
  b.resize(186 + 10 * layers.size(), 0);
  for (std::size_t i = 0; i < layers.size(); ++i) {
    const Layer& l = layers[i];
    // The block begins where the image ends now, so this is taken before the resize below. With
    // one screen the index fills bytes 186 to 195 and the block starts at 196.
    const std::size_t block = b.size();
    // An index entry has 10 bytes: the block's offset at 0, the record's size at 4 and the base
    // screen at 6.
    put16(b, 186 + 10 * i, static_cast<uint32_t>(block));
    put16(b, 186 + 10 * i + 4, static_cast<uint32_t>(15 + l.stream.size()));
    put16(b, 186 + 10 * i + 6, l.base);
    // Ten bytes left at zero, then the 15-byte record header: stream length at 0, window at 4,
    // clear at 12, attribute at 14. The stream follows at once; for a single screen "AB" it starts
    // at 221 and the image is 223 bytes long.
    b.resize(block + 10 + 15, 0);
    put16(b, block + 10, static_cast<uint32_t>(l.stream.size()));
    for (int k = 0; k < 4; ++k) put16(b, block + 14 + 2 * k, l.window[k]);
    b[block + 22] = l.clear;
    b[block + 24] = l.attr;
    b.insert(b.end(), l.stream.begin(), l.stream.end());
  }
  return b;
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// The characters go in as they are, so the text must not hold 00, 09 or FF, which begin a code;
// run(ch, 1) paints those.
Bytes text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}
// Holds for the cells that follow, until the next attribute code or the end of this screen's
// stream.
Bytes attr(uint8_t a) {
  return {0x00, a};
}
// The count is in bytes, not cells: skip(4) passes two cells, and an odd count ends in the middle
// of one.
Bytes skip(uint16_t bytes) {
  return {0x09, static_cast<uint8_t>(bytes), static_cast<uint8_t>(bytes >> 8)};
}
// The count is in cells, low byte first: run('X', 2000) is FF 58 D0 07.
Bytes run(uint8_t ch, uint16_t n) {
  return {0xFF, ch, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)};
}
// Right only at the start of a stream, because a skip counts from the current place. (6, 12) gives
// (5 * 80 + 11) * 2 = 822 bytes.
Bytes skip_cells(int row, int col) {
  return skip(static_cast<uint16_t>(((row - 1) * 80 + col - 1) * 2));
}

class ScreenFileTest : public testing::HeadlessTest {
 protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    dir_ = fs::temp_directory_path() /
           ("qv-screen-file-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override {
    fs::remove_all(dir_);
    HeadlessTest::TearDown();
  }

  std::string write(const Bytes& bytes, const std::string& name = "TEST.SCN") {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }
  // Repeated calls overwrite the same TEST.SCN, so a test with several loads relies on the loader
  // keeping the contents itself.
  int load(const Bytes& bytes) { return load_screen_file(write(bytes).c_str(), 1); }
  Bytes snapshot() { return Bytes(screen().buffer(), screen().buffer() + 4000); }
  // put() counts rows and columns from 0, while row(), text_at(), char_at() and attr_at() count
  // from 1.
  void fill(char ch, uint8_t a) {
    for (int r = 0; r < 25; ++r)
      for (int c = 0; c < 80; ++c) screen().put(r, c, static_cast<uint8_t>(ch), a);
  }

  fs::path dir_;
};

TEST_F(ScreenFileTest, FullScreenReplacesEveryCellAndLeavesCursorAndAttribute) {
  const int h = load(image_of({{run('X', 2000), 0, 0, 0x1E}}));
  EXPECT_EQ(h, 0);
  set_cursor(3, 7);
  text_attr = 0x4F;
  EXPECT_EQ(show_screen(h, 1), 0);
  for (int r = 1; r <= 25; ++r) {
    EXPECT_EQ(row(r), std::string(80, 'X'));
    EXPECT_TRUE(attrs_are(r, 1, 80, 0x1E));
  }
  EXPECT_EQ(cursor_row(), 3);
  EXPECT_EQ(cursor_col(), 7);
  EXPECT_EQ(text_attr, 0x4F);
}

TEST_F(ScreenFileTest, CodesAttributeSkipRunAndCharacters) {
  // "AB" in 1B, two cells skipped, the code bytes themselves through runs, then a 2E run.
  const Bytes stream = attr(0x1B) + text("AB") + skip(4) + run(0x00, 1) + run(0x09, 1) +
                       run(0xFF, 1) + attr(0x2E) + run('=', 3) + run('!', 0) + text("z");
  fill('#', 0x07);
  show_screen(load(image_of({{stream}})), 1);
  // The zero byte is added as a char because a string literal would end at it. Columns 3 and 4
  // keep the '#' of the fill, the run of length 0 leaves no '!', and column 12 shows that painting
  // ended after 'z'.
  EXPECT_EQ(text_at(1, 1, 12), std::string("AB##") + '\0' + "\t\xff===z#");
  EXPECT_EQ(platform::row_attrs(screen(), 0, 0, 12),
            "\x1b\x1b\x07\x07\x1b\x1b\x1b\x2e\x2e\x2e\x2e\x07");
}

TEST_F(ScreenFileTest, BaseScreensPaintFirstDeepestUp) {
  // 3 on 2 on 1: 1 fills the screen, 2 rewrites rows 1-2 and row 4 but skips row 3, 3 marks one
  // cell.
  const std::vector<Layer> layers = {
      {run('A', 2000), 0, 0, 0x1B},
      {attr(0x70) + run('B', 160) + skip(160) + run('C', 80), 1},
      {skip_cells(1, 5) + text("3"), 2},
  };
  // Screen 3 leads to 2 and 2 to 1, and they are painted in the opposite order. In screen 2 the
  // 160 'B' fill rows 1 and 2, the skip of 160 bytes passes the 80 cells of row 3, and 'C' fills
  // row 4.
  const int h = load(image_of(layers));
  show_screen(h, 3);
  EXPECT_EQ(row(1), "BBBB3" + std::string(75, 'B'));
  EXPECT_EQ(row(2), std::string(80, 'B'));
  EXPECT_EQ(row(3), std::string(80, 'A'));
  EXPECT_TRUE(attrs_are(3, 1, 80, 0x1B));
  EXPECT_EQ(row(4), std::string(80, 'C'));
  EXPECT_EQ(row(5), std::string(80, 'A'));
  // Screen 2 ended in attribute 70, so this also shows that a layer does not inherit the attribute
  // of the one beneath.
  EXPECT_EQ(attr_at(1, 5), 0x07);  // screen 3's own attribute
}

TEST_F(ScreenFileTest, ClearBlanksExactlyTheWindowInTheRecordAttribute) {
  fill('#', 0x07);
  const int h = load(image_of({
      {skip_cells(6, 12) + text("Z"), 0, 1, 0x2E, {5, 10, 7, 20}},
      {text("Q"), 0, 2, 0x2E, {5, 10, 7, 20}},  // only 1 means clear
  }));
  show_screen(h, 1);
  // The loops go one cell beyond the window on each side, so an edge that is off by one is caught.
  for (int r = 4; r <= 8; ++r) {
    for (int c = 9; c <= 21; ++c) {
      const bool inside = r >= 5 && r <= 7 && c >= 10 && c <= 20;
      const char want = r == 6 && c == 12 ? 'Z' : inside ? ' ' : '#';
      EXPECT_EQ(char_at(r, c), want) << r << "," << c;
      EXPECT_EQ(attr_at(r, c), inside ? 0x2E : 0x07) << r << "," << c;
    }
  }
  const Bytes before = snapshot();
  show_screen(h, 2);
  Bytes after = snapshot();
  // With the two bytes of the first cell made equal, the comparison covers the other 1999 cells.
  after[0] = before[0];  // the Q
  after[1] = before[1];
  EXPECT_EQ(after, before);
  EXPECT_EQ(char_at(1, 1), 'Q');
}

TEST_F(ScreenFileTest, StreamOfOneRowLeavesTheRestAsItWas) {
  fill('#', 0x4F);
  show_screen(load(image_of({{run('-', 80), 0, 0, 0x1B}})), 1);
  EXPECT_EQ(row(1), std::string(80, '-'));
  for (int r = 2; r <= 25; ++r) {
    EXPECT_EQ(row(r), std::string(80, '#'));
    EXPECT_TRUE(attrs_are(r, 1, 80, 0x4F));
  }
}

TEST_F(ScreenFileTest, RunPastTheLastCellStopsThere) {
  fill('#', 0x07);
  // From column 71 only ten cells are left, so 40 of the 50 repeats and the text behind them are
  // dropped.
  show_screen(load(image_of({{skip_cells(25, 71) + run('R', 50) + text("after")}})), 1);
  EXPECT_EQ(text_at(25, 61, 20), std::string(10, '#') + std::string(10, 'R'));
  EXPECT_EQ(row(1), std::string(80, '#'));  // nothing wrapped round
}

TEST_F(ScreenFileTest, BadHandleGivesMinusOneAndPaintsNothing) {
  fill('#', 0x07);
  const Bytes before = snapshot();
  ASSERT_EQ(load(image_of({{run('X', 2000)}})), 0);
  // Only slot 0 is loaded: 1 and 4 are empty slots and 5 is the first number past the five slots.
  for (int h : {-1, 1, 4, 5, 1000}) {
    EXPECT_EQ(show_screen(h, 1), -1) << h;
    EXPECT_EQ(snapshot(), before) << h;
  }
}

TEST_F(ScreenFileTest, MonochromeModePaintsTheSame) {
  screen().set_video_mode(platform::kModeMono);
  show_screen(load(image_of({{attr(0x70) + text("mono")}})), 1);
  EXPECT_EQ(text_at(1, 1, 4), "mono");
  EXPECT_EQ(attr_at(1, 1), 0x70);
}

TEST_F(ScreenFileTest, LoaderFailures) {
  const Bytes good = image_of({{text("ok")}});
  const struct {
    const char* name;
    Bytes file;  // empty name: no file at all
    bool exists;
    const char* message;
  } cases[] = {
      {"missing", {}, false, ""},
      {"65536 bytes", Bytes(65536, 0), true, ""},
      {"70000 bytes", Bytes(70000, 0), true, ""},
      {"empty", {}, true, "Error with memory allocate"},
  };
  for (const auto& c : cases) {
    // A new display gives blank cells. The check below reads 30 of them, and text from an earlier
    // case must not be among them.
    platform::display() = platform::TextDisplay();
    text_attr = 0x1B;
    set_cursor(10, 5);
    const std::string path = c.exists ? write(c.file, "BAD.SCN") : (dir_ / "NONE.SCN").string();
    EXPECT_EQ(load_screen_file(path.c_str(), 1), -1) << c.name;
    // The message has 26 characters, so four blanks follow it and the cursor ends in column 31. A
    // silent failure has length 0: 30 blanks and a cursor that has not moved.
    const int len = static_cast<int>(std::strlen(c.message));
    EXPECT_EQ(text_at(10, 5, 30), (c.message + std::string(30 - len, ' '))) << c.name;
    EXPECT_TRUE(attrs_are(10, 5, len, 0x1B)) << c.name;
    EXPECT_EQ(cursor_col(), 5 + len) << c.name;
    fs::remove(dir_ / "BAD.SCN");
  }
  // No failure took a slot: the first good load still gets slot 0.
  EXPECT_EQ(load(good), 0);
}

TEST_F(ScreenFileTest, LargestFileLoads) {
  Bytes big = image_of({{text("big")}});
  // The zeros come after the only block, where nothing points. One byte more would be the first
  // size that LoaderFailures expects to be refused.
  big.resize(65535, 0);
  ASSERT_EQ(load(big), 0);
  show_screen(0, 1);
  EXPECT_EQ(text_at(1, 1, 3), "big");
}

TEST_F(ScreenFileTest, FiveSlotsThenMinusOne) {
  // Each file holds its own digit and replaces the one before on disk, so the second loop shows
  // that slots neither share an image nor read the file again.
  for (int i = 0; i < 5; ++i) {
    const Bytes b = image_of({{text(std::string(1, static_cast<char>('0' + i)))}});
    EXPECT_EQ(load(b), i);
  }
  EXPECT_EQ(load(image_of({{text("6")}})), -1);
  for (int i = 0; i < 5; ++i) {
    show_screen(i, 1);
    EXPECT_EQ(char_at(1, 1), '0' + i);
  }
}

// Files that break the format's invariants: painting must stay inside the image and the
// buffer and must end; what can be read soundly is still painted.
TEST_F(ScreenFileTest, MalformedFilesPaintWhatIsSoundAndStop) {
  const Bytes ab = image_of({{text("AB")}});
  // Takes the image by value, so `ab` stays intact for the next case.
  auto with = [](Bytes b, std::size_t at, uint32_t v) {
    put16(b, at, v);
    return b;
  };
  auto cut = [](Bytes b, std::size_t size) {
    b.resize(size);
    return b;
  };
  // Screen i + 1 names i + 2 as its base and the last names 1, so the chain has no end of its own.
  // Wherever the painter breaks it off, screen 1 is painted last and leaves 'a' in the first cell.
  std::vector<Layer> ring(40);
  for (std::size_t i = 0; i < ring.size(); ++i) {
    ring[i].stream = text(std::string(1, static_cast<char>('a' + i % 26)));
    ring[i].base = static_cast<uint16_t>(i + 2);
  }
  ring.back().base = 1;
  const std::size_t block = 196;  // the one block of `ab`
  // In `ab` the record header is bytes 206 to 220 and the stream 221 and 222. A cut at 192 splits
  // the index entry, a cut at 220 loses the header's last byte, and an entry for screen 2 would
  // fall on the block's ten zero bytes. In the ring of two, screen 2 paints "xyz" and screen 1
  // then writes "AB" over it, which gives "ABz".
  const struct {
    const char* name;
    Bytes file;
    int number;
    const char* row1;  // expected start of row 1; nullptr: nothing painted at all
  } cases[] = {
      {"header cut short", cut(ab, 60), 1, nullptr},
      {"index offset past the end", with(ab, 90, 60000), 1, nullptr},
      {"count larger than the index", with(ab, 86, 65535), 2, nullptr},
      {"entry cut by the end", cut(ab, 192), 1, nullptr},
      {"block offset past the end", with(ab, 186, 65000), 1, nullptr},
      {"record header cut", cut(ab, block + 10 + 14), 1, nullptr},
      {"stream longer than the file", with(ab, block + 10, 60000), 1, "AB"},
      {"code cut at the end", image_of({{text("AB") + Bytes{0xFF, 'x', 5}}}), 1, "AB"},
      {"skip code cut at the end", image_of({{text("AB") + Bytes{0x09, 2}}}), 1, "AB"},
      {"attribute code cut at the end", image_of({{text("AB") + Bytes{0x00}}}), 1, "AB"},
      {"high bits of the index offset", with(ab, 92, 0x1234), 1, "AB"},
      {"high bits of the block offset", with(ab, 188, 0xBEEF), 1, "AB"},
      {"screen 0", ab, 0, nullptr},
      {"screen above the count", ab, 2, nullptr},
      {"negative screen", ab, -3, nullptr},
      {"base above the count", image_of({{text("AB"), 9}}), 1, "AB"},
      {"base is itself", image_of({{text("AB"), 1}}), 1, "AB"},
      {"two screens in a ring", image_of({{text("AB"), 2}, {text("xyz"), 1}}), 1, "ABz"},
      {"forty screens in a ring", image_of(ring), 1, "a"},
      {"skip beyond the screen", image_of({{skip(65535) + text("Q")}}), 1, nullptr},
      {"run of 65535", image_of({{run('r', 65535) + text("Q")}}), 1, "rrrr"},
      {"window beyond the screen", image_of({{text("W"), 0, 1, 0x07, {0, 0, 65535, 65535}}}), 1,
       "W   "},
      {"inverted window", image_of({{text("W"), 0, 1, 0x07, {20, 70, 3, 2}}}), 1, "W###"},
  };
  for (const auto& c : cases) {
    // There are five slots and more cases than that, and each case expects handle 0, so the slots
    // are emptied first.
    reset_screen_files();
    fill('#', 0x07);
    const Bytes before = snapshot();
    const int h = load(c.file);
    ASSERT_EQ(h, 0) << c.name;
    // The result speaks only for the handle: it is 0 even when the screen number is bad and
    // nothing is painted.
    EXPECT_EQ(show_screen(h, c.number), 0) << c.name;
    if (c.row1) {
      EXPECT_EQ(text_at(1, 1, static_cast<int>(std::strlen(c.row1))), c.row1) << c.name;
    } else {
      EXPECT_EQ(snapshot(), before) << c.name;
    }
  }
}

TEST_F(ScreenFileTest, OddSkipKeepsByteArithmeticInsideTheBuffer) {
  fill('#', 0x07);
  // One byte on: character and attribute land one byte late, straddling cells.
  show_screen(load(image_of({{skip(1) + text("AB"), 0, 0, 0x5A}})), 1);
  // Points into the live display, not at a copy, so the second half can read the repainted bytes
  // through it.
  const uint8_t* b = screen().buffer();
  EXPECT_EQ(Bytes(b, b + 6), (Bytes{'#', 'A', 0x5A, 'B', 0x5A, 0x07}));

  // At byte 3999 only the character fits: it becomes the last cell's attribute.
  fill('#', 0x07);
  // The attribute of 'Q' would be byte 4000, just past the buffer, so it is dropped, and 'R' with
  // it.
  show_screen(load(image_of({{skip(3999) + text("QR"), 0, 0, 0x5A}})), 1);
  EXPECT_EQ(b[3998], '#');
  EXPECT_EQ(b[3999], 'Q');
  EXPECT_EQ(cursor_row(), 1);  // the display's next member, had a byte gone past the buffer
  EXPECT_EQ(cursor_col(), 1);
}

}  // namespace
}  // namespace qv
