// The character set as Unicode and ASCII, and PC attributes as terminal colours and video
// attributes.
#include "platform/cell_style.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cwchar>
#include <set>

#include "platform/cp437.h"

namespace qv::platform {
namespace {

// Samples from each part of the set. Codes below 0x20 have glyphs here instead of acting as
// controls. 0x00 and 0x20 both give a plain space, while 0xFF gives U+00A0 and so stays apart from
// them.
TEST(Cp437Test, GlyphsThePcShows) {
  const std::pair<uint8_t, char32_t> cases[] = {
      {0x00, U' '},      {0x01, U'\u263A'}, {0x02, U'\u263B'}, {0x0F, U'\u263C'}, {0x10, U'\u25BA'},
      {0x1F, U'\u25BC'}, {0x20, U' '},      {0x41, U'A'},      {0x7E, U'~'},      {0x7F, U'\u2302'},
      {0x80, U'\u00C7'}, {0xB0, U'\u2591'}, {0xB3, U'\u2502'}, {0xBA, U'\u2551'}, {0xBB, U'\u2557'},
      {0xBC, U'\u255D'}, {0xC8, U'\u255A'}, {0xC9, U'\u2554'}, {0xCD, U'\u2550'}, {0xDB, U'\u2588'},
      {0xE1, U'\u00DF'}, {0xE6, U'\u00B5'}, {0xFE, U'\u25A0'}, {0xFF, U'\u00A0'},
  };
  // The cast makes a failure print the byte as a number; streamed as it is, a uint8_t would come
  // out as a raw character.
  for (const auto& [byte, ch] : cases) EXPECT_EQ(cp437_to_unicode(byte), ch) << int(byte);
}

TEST(Cp437Test, EveryByteHasItsOwnSingleWidthGlyph) {
  // wcwidth() goes by LC_CTYPE, and in the "C" locale it cannot be relied on for characters beyond
  // ASCII.
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  std::set<char32_t> seen;
  // Byte 0 is left out because it gives the same space as 0x20: the set would report a repeat, and
  // the way back can name only one of the two.
  for (int b = 1; b < 256; ++b) {
    const char32_t ch = cp437_to_unicode(static_cast<uint8_t>(b));
    EXPECT_TRUE(seen.insert(ch).second) << "byte " << b << " repeats a glyph";
    EXPECT_EQ(wcwidth(static_cast<wchar_t>(ch)), 1) << "byte " << b;  // one terminal cell each
    EXPECT_EQ(unicode_to_cp437(ch), b);
  }
  // The locale belongs to the whole process, so it is put back for the tests that run after this
  // one.
  std::setlocale(LC_CTYPE, "C");
}

TEST(Cp437Test, AsciiStandIns) {
  // The counter is an int because a uint8_t never reaches 256 and the loop would not end.
  for (int b = 0; b < 256; ++b) {
    const char c = cp437_to_ascii(static_cast<uint8_t>(b));
    EXPECT_TRUE(c >= 0x20 && c <= 0x7E) << "byte " << b;
    if (b >= 0x20 && b <= 0x7E) {
      EXPECT_EQ(c, b);
    }
  }
  const std::pair<uint8_t, char> boxes[] = {{0xC9, '+'}, {0xBB, '+'}, {0xC8, '+'}, {0xBC, '+'},
                                            {0xCD, '-'}, {0xC4, '-'}, {0xBA, '|'}, {0xB3, '|'},
                                            {0x82, 'e'}, {0xDB, '#'}};
  for (const auto& [byte, c] : boxes) EXPECT_EQ(cp437_to_ascii(byte), c) << int(byte);
}

// The two orders differ by exchanging bit 0 and bit 2, blue and red; green and the bright bit stay
// put. So 3 (011) becomes 6 (110), and 11 (1011) becomes 14 (1110).
TEST(CellStyleTest, PcColoursToAnsi) {
  // black blue green cyan red magenta brown grey, then the bright ones
  const int expected[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
  for (int pc = 0; pc < 16; ++pc) EXPECT_EQ(pc_to_ansi(pc), expected[pc]) << pc;
}

struct StyleCase {
  uint8_t attr;
  ColourDepth depth;
  CellStyle style;
};

CellStyle colours(int fg, int bg, bool bold = false, bool blink = false) {
  CellStyle s;
  s.fg = fg;
  s.bg = bg;
  s.bold = bold;
  s.blink = blink;
  return s;
}

// The colours stay at the defaults of CellStyle, and the test compares them too, so a mono style
// that sets a colour fails.
CellStyle mono(bool bold, bool blink, bool underline, bool reverse, bool invisible) {
  CellStyle s;
  s.bold = bold;
  s.blink = blink;
  s.underline = underline;
  s.reverse = reverse;
  s.invisible = invisible;
  return s;
}

TEST(CellStyleTest, AttributesOnEachKindOfTerminal) {
  using D = ColourDepth;
  // Bits 0-3 are the foreground, 4-6 the background, 7 blink. 0x1B is foreground 11, ANSI 14, on
  // background 1, ANSI 4; with eight colours 14 becomes 6 plus bold. In mono, foreground 1
  // underlines, 0x70 reverses, and 0x00, 0x08, 0x80 and 0x88 are invisible, with neither bold nor
  // blink.
  const StyleCase cases[] = {
      {0x1B, D::Sixteen, colours(14, 4)},
      {0x70, D::Sixteen, colours(0, 7)},
      {0x07, D::Sixteen, colours(7, 0)},
      {0x8F, D::Sixteen, colours(15, 0, false, true)},
      {0xC4, D::Sixteen, colours(1, 1, false, true)},
      {0x1B, D::Eight, colours(6, 4, true)},
      {0x0E, D::Eight, colours(3, 0, true)},
      {0x70, D::Eight, colours(0, 7)},
      {0x07, D::Mono, mono(false, false, false, false, false)},
      {0x0F, D::Mono, mono(true, false, false, false, false)},
      {0x1B, D::Mono, mono(true, false, false, false, false)},
      {0x70, D::Mono, mono(false, false, false, true, false)},
      {0x78, D::Mono, mono(true, false, false, true, false)},
      {0xF0, D::Mono, mono(false, true, false, true, false)},
      {0x01, D::Mono, mono(false, false, true, false, false)},
      {0x09, D::Mono, mono(true, false, true, false, false)},
      {0x81, D::Mono, mono(false, true, true, false, false)},
      {0x87, D::Mono, mono(false, true, false, false, false)},
      {0x00, D::Mono, mono(false, false, false, false, true)},
      {0x08, D::Mono, mono(false, false, false, false, true)},
      {0x80, D::Mono, mono(false, false, false, false, true)},
      {0x88, D::Mono, mono(false, false, false, false, true)},
  };
  for (const StyleCase& c : cases) {
    const CellStyle s = style_for_attr(c.attr, c.depth);
    SCOPED_TRACE(testing::Message()
                 << "attr " << std::hex << int(c.attr) << " depth " << static_cast<int>(c.depth));
    EXPECT_EQ(s.fg, c.style.fg);
    EXPECT_EQ(s.bg, c.style.bg);
    EXPECT_EQ(s.bold, c.style.bold);
    EXPECT_EQ(s.blink, c.style.blink);
    EXPECT_EQ(s.underline, c.style.underline);
    EXPECT_EQ(s.reverse, c.style.reverse);
    EXPECT_EQ(s.invisible, c.style.invisible);
  }
}

}  // namespace
}  // namespace qv::platform
