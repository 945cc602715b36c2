// The screen compiler: stream encoding, the source format and its errors, folders of sources.
#include "screen/scn_source.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace qv::scn {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Row and column count from 1, so (1, 1) is cell 0 and (25, 80) is cell 1999. Nothing checks the
// range: column 81 would land on the next row. The cell is also marked painted, without which the
// encoder would treat it as a gap.
void set(Screen& s, int row, int col, uint8_t ch, uint8_t attr) {
  s.cells[(row - 1) * 80 + col - 1] = {ch, attr, true};
}

// Deterministic pseudo-random numbers, so failures reproduce.
struct Lcg {
  uint32_t state;
  // The comma operator stores the new state first, then returns it without its low 8 bits, because
  // the low bits of a generator modulo 2^32 repeat after few steps. Callers get 24 bits.
  uint32_t next() { return state = state * 1664525u + 1013904223u, state >> 8; }
};

TEST(ScreenEncoder, RunsForRepeatsSkipsForGapsAndNothingAtTheEnd) {
  Screen s;
  s.attr = 0x1B;
  for (int c = 1; c <= 4; ++c) set(s, 1, c, 'a', 0x1B);    // four: cheaper as characters
  for (int c = 10; c <= 14; ++c) set(s, 1, c, 'b', 0x1B);  // five: a run
  set(s, 1, 15, 0x09, 0x1B);                               // a code byte: only a run paints it
  set(s, 1, 16, 'c', 0x70);
  set(s, 1, 17, 'c', 0x70);
  // The 'a' cells need no attribute code, since 1B is the screen's own attribute. Columns 5 to 9
  // are a gap of five cells, written as 09 and a count of 10 bytes. A run is FF, the character and
  // a 16-bit count, low byte first: four bytes whatever its length, so five repeats are the first
  // to gain. The 09 in column 15 becomes a run of one, and 00 70 changes the attribute before the
  // two 'c'.
  EXPECT_EQ(encode_stream(s), (Bytes{'a', 'a', 'a', 'a', 0x09, 10, 0, 0xFF, 'b', 5, 0, 0xFF, 0x09,
                                     1, 0, 0x00, 0x70, 'c', 'c'}));
  // A default Screen has no painted cell, and a gap with nothing painted after it is not written,
  // so no skip code appears here.
  EXPECT_TRUE(encode_stream(Screen{}).empty());
}

TEST(ScreenEncoder, PaintingTheStreamGivesBackTheCells) {
  for (uint32_t seed : {1u, 2u, 3u, 77u}) {
    Lcg rng{seed};
    Screen s;
    s.attr = static_cast<uint8_t>(rng.next());
    for (auto& cell : s.cells) {
      const uint32_t r = rng.next();
      if (r % 7 == 0) continue;                                          // unpainted
      // Character and attribute use different bits of r. The fixed values 'x' and 1B come up often
      // enough to form repeats, while the other characters may be 00, 09 or FF, which must not
      // reach the stream as plain characters.
      cell = {static_cast<uint8_t>(r % 5 == 0 ? (r >> 4) & 0xFF : 'x'),  // long runs and code bytes
              static_cast<uint8_t>(r % 3 == 0 ? (r >> 12) & 0xFF : 0x1B), true};
    }
    const Bytes stream = encode_stream(s);
    // EE marks bytes the painter left alone. A cell has its character at the even offset and its
    // attribute at the odd one, so a skip of the wrong length shows as EE in a painted cell or as
    // data in an unpainted one.
    Bytes buffer(4000, 0xEE);
    paint_stream(stream.data(), stream.size(), s.attr, buffer.data());
    for (int i = 0; i < kScreenCells; ++i) {
      const Cell& c = s.cells[i];
      ASSERT_EQ(buffer[2 * i], c.painted ? c.ch : 0xEE) << seed << " cell " << i;
      ASSERT_EQ(buffer[2 * i + 1], c.painted ? c.attr : 0xEE) << seed << " cell " << i;
    }
  }
}

TEST(ScreenSource, FormatThenParseKeepsEveryByteAndAttribute) {
  Screen s;
  s.base = 3;
  s.clear = true;
  // Four different values, so that two edges swapped on the way would show in the comparison
  // below.
  s.top = 2, s.left = 3, s.bottom = 24, s.right = 79;
  s.attr = 0x4E;
  for (int i = 0; i < kScreenCells; ++i) {
    if (i % 11 == 5) continue;  // unpainted cells among them
    // The cast wraps at 256, so the characters run through the byte values, control codes
    // included, more than seven times. With one code character to an attribute, 130 attributes are
    // more than the 95 printable ASCII characters can name.
    s.cells[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i % 130), true};  // 130 attributes
  }
  Screen back;
  std::string error;
  ASSERT_TRUE(parse_source(format_source(s), "x.scr", back, error)) << error;
  EXPECT_EQ(back.base, 3);
  EXPECT_TRUE(back.clear);
  // The array's element type is deduced from the fields, so this compiles only while all four are
  // uint16_t.
  EXPECT_EQ((std::array{back.top, back.left, back.bottom, back.right}),
            (std::array<uint16_t, 4>{2, 3, 24, 79}));
  EXPECT_EQ(back.attr, 0x4E);
  for (int i = 0; i < kScreenCells; ++i) {
    EXPECT_EQ(back.cells[i].painted, s.cells[i].painted) << i;
    if (s.cells[i].painted) {
      EXPECT_EQ(back.cells[i].ch, s.cells[i].ch) << i;
      EXPECT_EQ(back.cells[i].attr, s.cells[i].attr) << i;
    }
  }
}

// A valid source to break: header lines, then 25 text rows and 25 attribute rows.
struct Source {
  // '.' leaves a cell unpainted and 'n' gives it 1B. The attribute rows start as all dots, so the
  // text rows have to stay blank unless a case also gives their cells a real code.
  std::vector<std::string> header{"code . transparent", "code n 1B"};
  std::vector<std::string> text = std::vector<std::string>(25, "");
  std::vector<std::string> attrs = std::vector<std::string>(25, std::string(80, '.'));
  std::string str() const {
    std::string s;
    for (const auto& l : header) s += l + "\n";
    s += "text\n";
    for (const auto& l : text) s += l + "\n";
    s += "attributes\n";
    for (const auto& l : attrs) s += l + "\n";
    return s;
  }
};

TEST(ScreenSource, ErrorsNameFileLineAndColumn) {
  // With two header lines, text row r is line 3 + r and attribute row r is line 29 + r.
  const struct {
    const char* name;
    // Breaks one thing in a fresh valid Source, so that the error reported is the one the case is
    // about.
    std::function<void(Source&)> change;
    const char* error;
  } cases[] = {
      {"unknown directive", [](Source& s) { s.header.push_back("  colour 1B"); },
       "s.scr:3:3: unknown directive"},
      {"row 0", [](Source& s) { s.header.push_back("window 0 1 25 80"); },
       "s.scr:3:8: row must be 1 to 25"},
      {"column 81", [](Source& s) { s.header.push_back("window 1 1 25 81"); },
       "s.scr:3:15: column must be"},
      {"bottom above top", [](Source& s) { s.header.push_back("window 9 1 4 80"); },
       "s.scr:3:12: bottom row"},
      {"window short", [](Source& s) { s.header.push_back("window 1 1 25"); },
       "s.scr:3:14: expected: window"},
      {"bad hex", [](Source& s) { s.header.push_back("attribute 1G"); },
       "s.scr:3:11: attribute must be"},
      {"long code", [](Source& s) { s.header.push_back("code ab 1F"); },
       "s.scr:3:6: a code is one character"},
      {"code twice", [](Source& s) { s.header.push_back("code n 1F"); },
       "s.scr:3:6: code given twice"},
      {"clear maybe", [](Source& s) { s.header.push_back("clear maybe"); },
       "s.scr:3:7: clear must be"},
      {"base twice",
       [](Source& s) {
         s.header.insert(s.header.end(), {"base 1", "base 2"});
       },
       "s.scr:4:1: 'base' given twice"},
      {"clear without attribute", [](Source& s) { s.header.push_back("clear yes"); },
       "s.scr:3:1: a cleared window"},
      {"text too long", [](Source& s) { s.text[4] = std::string(81, ' '); },
       "s.scr:8:81: text goes past"},
      {"no glyph",
       [](Source& s) {
         s.text[0] = "ab\u20AC";
         // Without real codes in this row, the text would also be text on transparent cells, and
         // that error could be reported instead.
         s.attrs[0] = std::string(80, 'n');
       },
       "s.scr:4:3: U+20AC has no code page 437 glyph"},
      {"tab",
       [](Source& s) {
         s.text[1] = " \t";
         s.attrs[1] = std::string(80, 'n');
       },
       "s.scr:5:2: U+0009"},
      {"not utf-8", [](Source& s) { s.text[2] = "ok\xC3"; }, "s.scr:6:3: not UTF-8"},
      {"short attribute line", [](Source& s) { s.attrs[0].pop_back(); },
       "s.scr:30:80: an attribute line has 80 codes"},
      {"unknown code", [](Source& s) { s.attrs[24][9] = 'z'; },
       "s.scr:54:10: code 'z' is not in the legend"},
      {"text on transparent", [](Source& s) { s.text[3] = "   x"; },
       "s.scr:7:4: text on a transparent cell"},
      {"24 text rows", [](Source& s) { s.text.pop_back(); }, "s.scr:29:1: expected 'attributes'"},
      {"26 text rows", [](Source& s) { s.text.push_back(""); },
       "s.scr:29:1: expected 'attributes'"},
      {"24 attribute rows", [](Source& s) { s.attrs.pop_back(); },
       "s.scr:54:1: the attribute layer needs 25 lines"},
      {"junk after", [](Source& s) { s.attrs.push_back("more"); }, "s.scr:55:1: unexpected text"},
      {"byte on transparent", [](Source& s) { s.header.push_back("byte 2 3 00"); },
       "s.scr:3:1: a byte directive needs"},
  };
  for (const auto& c : cases) {
    Source src;
    c.change(src);
    Screen s;
    std::string error;
    EXPECT_FALSE(parse_source(src.str(), "s.scr", s, error)) << c.name;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // file, line, column and first words are fixed, the rest of the message is free.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.name << ": " << error;
  }
  // The unchanged source has to parse, or the failures above could come from Source itself and not
  // from the changes.
  Source ok;
  Screen s;
  std::string error;
  EXPECT_TRUE(parse_source(ok.str(), "s.scr", s, error)) << error;
}

class ScreenFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("qv-scn-folder-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what a run that ended before TearDown may have left under the same process number and
    // test name.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void add(const std::string& name, const std::string& header_line) {
    Source s;
    s.header.insert(s.header.begin(), header_line);
    s.text[0] = "x";
    s.attrs[0][0] = 'n';
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the folder is compiled.
    std::ofstream(dir_ / name) << s.str();
  }
  std::string compile_error() {
    Bytes out;
    std::string error;
    EXPECT_FALSE(compile_folder(dir_.string(), out, error));
    return error;
  }
  fs::path dir_;
};

TEST_F(ScreenFolderTest, BadFolders) {
  const struct {
    const char* name;
    std::vector<std::pair<const char*, const char*>> files;
    const char* error;
  } cases[] = {
      {"gap", {{"01-a.scr", ""}, {"03-c.scr", ""}}, "screen 2 is missing"},
      {"ring",
       {{"01-a.scr", "base 2"}, {"02-b.scr", "base 1"}},
       "01-a.scr:1:1: the chain of base screens comes back"},
      {"self", {{"01-a.scr", "base 1"}}, "01-a.scr:1:1: the chain of base screens comes back"},
      {"no such base", {{"01-a.scr", "base 4"}}, "01-a.scr:1:1: base screen 4 does not exist"},
      {"bad name", {{"01-Entry.scr", ""}}, "01-Entry.scr: a screen source is named"},
      {"no number", {{"entry.scr", ""}}, "entry.scr: a screen source is named"},
      {"same number", {{"01-a.scr", ""}, {"1-b.scr", ""}}, "screen 1 is also"},
      {"no sources", {}, "no screen sources"},
  };
  for (const auto& c : cases) {
    // SetUp runs once for the whole test, so the folder is emptied for each case; a file left from
    // the last one could fill a gap or clash with a number.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    for (const auto& [name, header] : c.files) add(name, header);
    const std::string error = compile_error();
    EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
  }
}

TEST_F(ScreenFolderTest, BaseChainsUpToTheLayerLimit) {
  // Screen n is based on n + 1 and the last has no base, so screen 1 stacks them all. Sixteen
  // screens compile; with seventeen, screen 1 has one layer too many while screen 2 still has
  // sixteen.
  for (const int layers : {kMaxLayers, kMaxLayers + 1}) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    for (int n = 1; n <= layers; ++n) {
      std::string name = std::to_string(n);
      if (n < 10) name.insert(0, 1, '0');
      name += "-a.scr";
      const std::string header = n < layers ? "base " + std::to_string(n + 1) : "";
      add(name, header);
    }
    Bytes out;
    std::string error;
    const bool ok = compile_folder(dir_.string(), out, error);
    EXPECT_EQ(ok, layers == kMaxLayers) << error;
    if (!ok) {
      EXPECT_NE(error.find("01-a.scr:1:1: screen 1 and its base screens are more than 16 layers"),
                std::string::npos)
          << error;
    }
  }
}

TEST_F(ScreenFolderTest, TooBigForAScreenFile) {
  // Every cell a new attribute: three bytes a cell, so a dozen screens pass 65,535 bytes.
  Screen s;
  for (int i = 0; i < kScreenCells; ++i)
    s.cells[i] = {'x', static_cast<uint8_t>(i & 1 ? 0x1B : 0x70), true};
  // At 2000 cells a screen takes about 6,000 bytes, so twelve come to about 72,000; ten would
  // still fit.
  for (int n = 1; n <= 12; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "%02d.scr", n);
    std::ofstream(dir_ / name) << format_source(s);
  }
  EXPECT_NE(compile_error().find("more than a screen file holds"), std::string::npos);
}

}  // namespace
}  // namespace qv::scn
