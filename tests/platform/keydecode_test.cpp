// Key decoding: terminal sequences, key names and typed characters as PC key codes.
#include "platform/keydecode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "platform/cp437.h"

namespace qv::platform {
namespace {

struct SeqCase {
  const char* bytes;
  SeqStatus status;
  uint16_t key;
  std::size_t length;
};

constexpr SeqStatus K = SeqStatus::Known;
constexpr SeqStatus U = SeqStatus::Unknown;
constexpr SeqStatus I = SeqStatus::Incomplete;

// What xterm, tmux, rxvt and the Linux console send, and what they must become.
const SeqCase kStandardCases[] = {
    {"\x1b[A", K, 0x4800, 3},
    {"\x1b[B", K, 0x5000, 3},
    {"\x1b[C", K, 0x4D00, 3},
    {"\x1b[D", K, 0x4B00, 3},
    {"\x1bOA", K, 0x4800, 3},
    {"\x1bOD", K, 0x4B00, 3},
    {"\x1b[H", K, 0x4700, 3},
    {"\x1b[F", K, 0x4F00, 3},
    {"\x1bOH", K, 0x4700, 3},
    {"\x1bOF", K, 0x4F00, 3},
    {"\x1b[1~", K, 0x4700, 4},
    {"\x1b[4~", K, 0x4F00, 4},
    {"\x1b[7~", K, 0x4700, 4},
    {"\x1b[8~", K, 0x4F00, 4},
    {"\x1b[2~", K, 0x5200, 4},
    {"\x1b[3~", K, 0x5300, 4},
    {"\x1b[5~", K, 0x4900, 4},
    {"\x1b[6~", K, 0x5100, 4},
    {"\x1b[1;5D", K, 0x7300, 6},
    {"\x1b[1;5C", K, 0x7400, 6},
    {"\x1b[1;5H", K, 0x7700, 6},
    {"\x1b[1;5F", K, 0x7500, 6},
    {"\x1b[1;6D", K, 0x7300, 6},
    {"\x1b[7^", K, 0x7700, 4},
    {"\x1b[8^", K, 0x7500, 4},
    {"\x1bOd", K, 0x7300, 3},
    {"\x1bOc", K, 0x7400, 3},
    {"\x1b[5;5~", K, 0x8400, 6},
    {"\x1b[6;5~", K, 0x7600, 6},
    {"\x1b[1;2D", K, 0x4B00, 6},
    {"\x1b[3;2~", K, 0x5300, 6},
    {"\x1bOP", K, 0x3B00, 3},
    {"\x1bOS", K, 0x3E00, 3},
    {"\x1b[11~", K, 0x3B00, 5},
    {"\x1b[15~", K, 0x3F00, 5},
    {"\x1b[17~", K, 0x4000, 5},
    {"\x1b[19~", K, 0x4200, 5},
    {"\x1b[20~", K, 0x4300, 5},
    {"\x1b[21~", K, 0x4400, 5},
    {"\x1b[[A", K, 0x3B00, 4},
    {"\x1b[[E", K, 0x3F00, 4},
    {"\x1bOk", K, 0x4E2B, 3},
    {"\x1bOl", K, 0x4E2B, 3},
    {"\x1bOm", K, 0x4A2D, 3},
    {"\x1bOj", K, 0x372A, 3},
    {"\x1bOM", K, 0x1C0D, 3},
    {"\x1bOw", K, 0x4737, 3},
    {"\x1bOp", K, 0x5230, 3},
    {"\x1b[Z", K, 0x0F00, 3},
    {"\x1b\t", K, 0x0F00, 2},
    {"\x1b\x1b", K, 0x011B, 1},
    {"\x1b\x1b[A", K, 0x011B, 1},
    {"\x1bx", K, 0x2D00, 2},
    {"\x1bY", K, 0x1500, 2},
    {"\x1b"
     "1",
     K, 0x7800, 2},
    {"\x1b"
     "0",
     K, 0x8100, 2},
    // No PC key, or none the PC's standard keyboard service gives: dropped whole.
    {"\x1b[99z", U, 0, 5},
    {"\x1b[23~", U, 0, 5},
    {"\x1b[24~", U, 0, 5},
    {"\x1b[1;3D", U, 0, 6},
    {"\x1b[1;5A", U, 0, 6},
    {"\x1b[1;2P", U, 0, 6},
    {"\x1b[15;5~", U, 0, 7},
    {"\x1b[?1;2c", U, 0, 7},
    {"\x1b[<0;3;4M", U, 0, 9},
    {"\x1b[2A", U, 0, 4},
    {"\x1b[1 q", U, 0, 5},
    {"\x1bOE", U, 0, 3},
    {"\x1b[[Z", U, 0, 4},
    {"\x1b!", U, 0, 2},
    {"\x1b[1\x01", U, 0, 3},
    {"\x1b[200~", U, 0, 6},
    {"\x1b", I, 0, 0},
    {"\x1b[", I, 0, 0},
    {"\x1b[1;5", I, 0, 0},
    {"\x1bO", I, 0, 0},
    {"\x1b[[", I, 0, 0},
    {"\x1b[15", I, 0, 0},
};

TEST(KeyDecodeTest, SequencesOfStandardTerminals) {
  for (const SeqCase& c : kStandardCases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    const SeqResult r = decode_sequence(c.bytes, KeyFlavour::Standard);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.key, c.key);
    if (c.status != SeqStatus::Incomplete) {
      EXPECT_EQ(r.length, c.length);
    }
  }
}

TEST(KeyDecodeTest, LinuxConsoleKeypadInApplicationMode) {
  const SeqCase cases[] = {
      {"\x1bOl", K, 0x4E2B, 3}, {"\x1bOS", K, 0x4A2D, 3},  {"\x1bOR", K, 0x372A, 3},
      {"\x1bOQ", K, 0x352F, 3}, {"\x1bOM", K, 0x1C0D, 3},  {"\x1bOy", K, 0x4939, 3},
      {"\x1bOP", U, 0, 3},      {"\x1b[[D", K, 0x3E00, 4}, {"\x1b[3~", K, 0x5300, 4},
  };
  for (const SeqCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    const SeqResult r = decode_sequence(c.bytes, KeyFlavour::LinuxConsole);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.key, c.key);
    EXPECT_EQ(r.length, c.length);
  }
  EXPECT_EQ(flavour_for_term("linux"), KeyFlavour::LinuxConsole);
  EXPECT_EQ(flavour_for_term("linux-16color"), KeyFlavour::LinuxConsole);
  EXPECT_EQ(flavour_for_term("xterm-256color"), KeyFlavour::Standard);
}

TEST(KeyDecodeTest, CursesKeyNames) {
  const std::pair<const char*, uint16_t> cases[] = {
      {"KEY_LEFT", 0x4B00},  {"KEY_RIGHT", 0x4D00}, {"KEY_UP", 0x4800},
      {"KEY_DOWN", 0x5000},  {"KEY_HOME", 0x4700},  {"KEY_END", 0x4F00},
      {"KEY_IC", 0x5200},    {"KEY_DC", 0x5300},    {"KEY_PPAGE", 0x4900},
      {"KEY_NPAGE", 0x5100}, {"KEY_ENTER", 0x1C0D}, {"KEY_BACKSPACE", 0x0E08},
      {"KEY_BTAB", 0x0F00},  {"KEY_SLEFT", 0x4B00}, {"kLFT5", 0x7300},
      {"kRIT5", 0x7400},     {"kHOM5", 0x7700},     {"kEND5", 0x7500},
      {"kpADD", 0x4E2B},     {"kpCMA", 0x4E2B},     {"kpSUB", 0x4A2D},
      {"KEY_A1", 0x4737},    {"KEY_C3", 0x5133},    {"KEY_F(1)", 0x3B00},
      {"KEY_F(2)", 0x3C00},  {"KEY_F(3)", 0x3D00},  {"KEY_F(8)", 0x4200},
      {"KEY_F(9)", 0x4300},  {"KEY_F(10)", 0x4400}, {"KEY_F(11)", 0},
      {"KEY_F(13)", 0},      {"kLFT3", 0},          {"kUP5", 0},
      {"KEY_MOUSE", 0},      {"KEY_RESIZE", 0},     {"", 0},
  };
  for (const auto& [name, key] : cases) EXPECT_EQ(key_for_name(name), key) << name;
}

TEST(KeyDecodeTest, TypedCharacters) {
  const std::pair<char32_t, uint16_t> cases[] = {
      {U'y', 0x1579},      {U'Y', 0x1559},      {U'+', 0x0D2B}, {U'=', 0x0D3D}, {U' ', 0x3920},
      {U'0', 0x0B30},      {U'-', 0x0C2D},      {U'.', 0x342E}, {0x7F, 0x0E08}, {0x08, 0x0E08},
      {U'\r', 0x1C0D},     {U'\t', 0x0F09},     {0x01, 0x1E01}, {0x13, 0x1F13}, {0x16, 0x2F16},
      {U'\u00E9', 0x0082}, {U'\u00A3', 0x009C}, {U'\u263A', 0}, {U'\u4E2D', 0},
  };
  for (const auto& [ch, key] : cases) EXPECT_EQ(key_for_char(ch), key) << static_cast<int>(ch);
}

TEST(KeyDecodeTest, LettersThePcLacksAreTypedAsTheirNearestPcLetter) {
  struct Case {
    char32_t ch;
    int nearest;         // nearest_cp437()
    keys::TypedKey key;  // key_for_typed()
  };
  const Case cases[] = {
      {U'\u00E3', 'a', {0x1E61, U'\u00E3'}},   // a with tilde
      {U'\u0141', 'L', {0x264C, U'\u0141'}},   // L with stroke: no decomposition, by its name
      {U'\u1EC5', 0x88, {0x0088, U'\u1EC5'}},  // e with circumflex and tilde: e with circumflex
      {U'\u0151', 'o', {0x186F, U'\u0151'}},   // o with double acute: no o with diaeresis
      {U'\u01FE', 'O', {0x184F, U'\u01FE'}},   // O with stroke and acute, both dropped
      {U'\u03AC', 0xE0, {0x00E0, U'\u03AC'}},  // alpha with tonos
      {U'\u00F1', 0xA4, {0x00A4, 0}},          // n with tilde is in the set
      {U'\u00DF', 0xE1, {0x00E1, 0}},          // so is sharp s
      {U'a', 'a', {0x1E61, 0}},
      {U'\u4E2D', -1, {0, U'\u4E2D'}},          // a CJK ideograph: no PC letter
      {U'\U0001F600', -1, {0, U'\U0001F600'}},  // nor an emoji
      {U'\u0391', -1, {0, U'\u0391'}},          // capital alpha: the PC has only the small one
      {U'\u263A', 1, {0, 0}},                   // a glyph of the set no key gives: no key
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nearest_cp437(c.ch), c.nearest) << static_cast<uint32_t>(c.ch);
    const keys::TypedKey k = keys::key_for_typed(c.ch);
    EXPECT_EQ(k.key, c.key.key) << static_cast<uint32_t>(c.ch);
    EXPECT_EQ(k.typed, c.key.typed) << static_cast<uint32_t>(c.ch);
  }
}

TEST(KeyDecodeTest, TheDecoderKeepsWhatAStandInWasTypedFor) {
  KeyDecoder d(KeyFlavour::Standard);
  for (char32_t c : std::u32string(U"\u00E3\u4E2Dx")) d.feed_char(c);
  std::vector<std::pair<uint16_t, char32_t>> typed;
  while (auto k = d.next_typed()) typed.emplace_back(k->key, k->typed);
  using P = std::pair<uint16_t, char32_t>;
  EXPECT_EQ(typed, (std::vector<P>{{0x1E61, U'\u00E3'}, {0, U'\u4E2D'}, {0x2D78, 0}}));
  // Asked for key codes only, the character without a PC letter is no key.
  for (char32_t c : std::u32string(U"\u4E2Dx")) d.feed_char(c);
  EXPECT_EQ(d.next(), std::optional<uint16_t>(0x2D78));
  EXPECT_FALSE(d.next().has_value());
}

std::vector<uint16_t> decode_all(const std::string& bytes, bool pause_at_end = true) {
  KeyDecoder d(KeyFlavour::Standard);
  for (unsigned char c : bytes) d.feed_char(c);
  if (pause_at_end) d.escape_delay_passed();
  std::vector<uint16_t> out;
  while (auto k = d.next()) out.push_back(*k);
  return out;
}

TEST(KeyDecodeTest, StreamsOfBytes) {
  using V = std::vector<uint16_t>;
  EXPECT_EQ(decode_all("\x1b"), V{0x011B});
  EXPECT_EQ(decode_all("\x1b\x1b"), (V{0x011B, 0x011B}));
  EXPECT_EQ(decode_all("\x1b[99zq"), V{0x1071});  // unknown dropped whole
  EXPECT_EQ(decode_all("\x1b[1;"), V{});          // broken off: dropped
  EXPECT_EQ(decode_all("a\x1bOkb"), (V{0x1E61, 0x4E2B, 0x3062}));
  EXPECT_EQ(decode_all("\x1b\x1b[A"), (V{0x011B, 0x4800}));
  EXPECT_EQ(decode_all("\x1b[1\x01"), V{0x1E01});  // a control byte ends it
  EXPECT_EQ(decode_all("\x1bO"), V{0x1800});       // Alt+Shift+O
  EXPECT_EQ(decode_all("\x1by"), V{0x1500});       // Alt+Y
  // A control character ends no sequence: Esc, then the key, as typed.
  EXPECT_EQ(decode_all("\x1b\r\x1b\x7f"), (V{0x011B, 0x1C0D, 0x011B, 0x0E08}));
  EXPECT_EQ(decode_all("\x1b.q"), V{0x1071});      // a sequence it does not know: dropped whole
  EXPECT_TRUE(decode_all("\x1b", false).empty());  // Esc waits for the delay

  KeyDecoder d(KeyFlavour::Standard);
  d.feed_char(0x1B);
  EXPECT_TRUE(d.pending());
  EXPECT_TRUE(d.lone_escape());
  d.feed_named("KEY_F(9)");  // a key curses recognised settles the lone ESC first
  EXPECT_EQ(d.next(), std::optional<uint16_t>(0x011B));
  EXPECT_EQ(d.next(), std::optional<uint16_t>(0x4300));
  d.feed_char(0x1B);
  d.feed_char(U'[');
  d.feed_char(U'\u00E9');  // not part of any sequence: the broken one goes, the character stays
  EXPECT_FALSE(d.pending());
  EXPECT_EQ(d.next(), std::optional<uint16_t>(0x0082));
  EXPECT_FALSE(d.next().has_value());
}

TEST(KeyDecodeTest, ExtraSequencesDecodeToTheirNames) {
  for (KeyFlavour f : {KeyFlavour::Standard, KeyFlavour::LinuxConsole}) {
    const auto extras = extra_sequences(f);
    EXPECT_GE(extras.size(), 30u);
    for (const NamedSequence& ns : extras) {
      SCOPED_TRACE(ns.name);
      const SeqResult r = decode_sequence(ns.sequence, f);
      EXPECT_EQ(r.status, SeqStatus::Known);
      EXPECT_EQ(r.length, ns.sequence.size());
      EXPECT_NE(key_for_name(ns.name), 0);
      EXPECT_EQ(r.key, key_for_name(ns.name));
    }
  }
}

// A terminal library that is taught only the offered sequences still gives every SS3 key.
TEST(KeyDecodeTest, EverySs3KeyIsOffered) {
  for (KeyFlavour f : {KeyFlavour::Standard, KeyFlavour::LinuxConsole}) {
    const auto extras = extra_sequences(f);
    for (int b = 0x20; b <= 0x7E; ++b) {
      const std::string seq = std::string("\x1bO") + static_cast<char>(b);
      SCOPED_TRACE(testing::PrintToString(seq));
      const bool offered = std::any_of(extras.begin(), extras.end(),
                                       [&](const NamedSequence& ns) { return ns.sequence == seq; });
      EXPECT_EQ(offered, decode_sequence(seq, f).status == SeqStatus::Known);
    }
  }
}

// Whatever a terminal sends as one control sequence yields at most one key, never Esc and
// then the sequence's letters.
TEST(KeyDecodeTest, AnyControlSequenceGivesAtMostOneKey) {
  std::mt19937 rng(20240611);
  const std::string params = "0123456789;:<=>?";
  for (int n = 0; n < 20000; ++n) {
    std::string seq = rng() % 2 ? "\x1b[" : "\x1bO";
    if (seq[1] == '[') {
      const int len = static_cast<int>(rng() % 8);
      for (int i = 0; i < len; ++i) seq.push_back(params[rng() % params.size()]);
      if (rng() % 4 == 0) seq.push_back(static_cast<char>(0x20 + rng() % 16));
    }
    seq.push_back(static_cast<char>(0x40 + rng() % 0x3F));
    if (seq == "\x1b[[") continue;  // the Linux console's function keys: one more byte to come
    SCOPED_TRACE(testing::PrintToString(seq));
    const SeqResult r = decode_sequence(seq, KeyFlavour::Standard);
    ASSERT_NE(r.status, SeqStatus::Incomplete);
    ASSERT_EQ(r.length, seq.size());
    ASSERT_LE(decode_all(seq).size(), 1u);
  }
}

}  // namespace
}  // namespace qv::platform
