// quorvant-keys in a pseudo-terminal: glyphs, colours, the cursor, keys, sizes and signals.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "e2e/pty_session.h"

namespace qv::e2e {
namespace {

const std::string kKeys = QV_KEYS_BINARY;

// Where the tool puts things (1-based).
constexpr int kColourRow = 3;
constexpr int kSampleRow = 5;
constexpr int kPromptRow = 2;
constexpr int kPromptCursorCol = 15;

SessionOptions on(const std::string& term, int rows = 25, int cols = 80) {
  SessionOptions o;
  o.term = term;
  o.rows = rows;
  o.cols = cols;
  return o;
}

// Waits for the tool's whole screen: a paint comes in several writes, and on a busy machine
// the program may pause between them for longer than any quiet spell a test could wait out.
// The bottom border is drawn last, then the cursor goes to the prompt.
bool started(PtySession& s) {
  if (!s.wait_until([&] {
        return s.row_text(7).find("Keys, newest last") != std::string::npos &&
               s.cell(25, 38).glyph == "╝" && s.cursor().row == kPromptRow &&
               s.cursor().col == kPromptCursorCol;
      }))
    return false;
  return s.wait_idle();
}

// The log line of the n-th key: its number and its code.
std::string log_entry(unsigned n, uint16_t code) {
  char text[32];
  std::snprintf(text, sizeof text, "%5u  0x%04X", n, code);
  return text;
}

// The glyph of byte b in the character table.
Cell table_cell(const PtySession& s, int b) {
  return s.cell(9 + b / 16, 6 + 2 * (b % 16));
}

TEST(KeysE2eTest, DrawsCodePage437AsUnicode) {
  PtySession s(kKeys, {}, on("xterm-256color"));
  ASSERT_TRUE(started(s)) << s.screen_text();
  EXPECT_EQ(s.cell(7, 1).glyph, "╔");
  EXPECT_EQ(s.cell(7, 2).glyph, "═");
  EXPECT_EQ(s.cell(7, 38).glyph, "╗");
  EXPECT_EQ(s.cell(8, 1).glyph, "║");
  EXPECT_EQ(s.cell(25, 1).glyph, "╚");
  EXPECT_EQ(s.cell(25, 38).glyph, "╝");
  const std::pair<int, const char*> glyphs[] = {
      {0x00, " "}, {0x01, "☺"}, {0x03, "♥"}, {0x10, "►"}, {0x41, "A"}, {0x7F, "⌂"},
      {0x82, "é"}, {0xB1, "▒"}, {0xC5, "┼"}, {0xE3, "π"}, {0xFB, "√"}, {0xFE, "■"},
  };
  for (const auto& [byte, glyph] : glyphs) EXPECT_EQ(table_cell(s, byte).glyph, glyph) << byte;
}

struct ColourCase {
  const char* term;
  int fg_1b;  // what attribute 1Bh shows as
  bool bold_1b;
};

TEST(KeysE2eTest, AttributesAsColours) {
  const ColourCase cases[] = {
      {"xterm-256color", 14, false},  // sixteen colours and more: exact
      {"tmux-256color", 14, false},
      {"linux", 6, true},  // eight: the bright foreground as bold
      {"xterm", 6, true},
  };
  for (const ColourCase& c : cases) {
    SCOPED_TRACE(c.term);
    PtySession s(kKeys, {}, on(c.term));
    ASSERT_TRUE(started(s)) << s.screen_text();
    const Cell cyan = s.cell(kSampleRow, 41);  // " 1Bh text "
    EXPECT_EQ(cyan.glyph, "1");
    EXPECT_EQ(cyan.fg.index, c.fg_1b);
    EXPECT_EQ(cyan.bg.index, 4);  // blue
    EXPECT_EQ(cyan.bold, c.bold_1b);
    const Cell grey = s.cell(kSampleRow, 52);  // " 70h text ": black on light grey
    EXPECT_EQ(grey.fg.index, 0);
    EXPECT_EQ(grey.bg.index, 7);
    EXPECT_TRUE(s.cell(kSampleRow, 63).blink);  // 8Fh
  }
  // The sixteen text colours, in the PC's order, on a terminal with sixteen or more.
  PtySession s(kKeys, {}, on("xterm-256color"));
  ASSERT_TRUE(started(s));
  const int ansi[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
  for (int i = 0; i < 16; ++i) {
    const Cell swatch = s.cell(kColourRow, 14 + 3 * i);
    EXPECT_EQ(swatch.glyph, "█");
    EXPECT_EQ(swatch.fg.index, ansi[i]) << i;
    EXPECT_EQ(swatch.bg.index, 0) << i;
  }
  // libvterm's palette: index 14 is bright cyan, 4 blue.
  const Cell cyan = s.cell(kSampleRow, 41);
  EXPECT_GT(cyan.fg.g, 200);
  EXPECT_GT(cyan.fg.b, 200);
  EXPECT_LT(cyan.fg.r, 128);
  EXPECT_EQ(cyan.bg.r, 0);
  EXPECT_EQ(cyan.bg.g, 0);
  EXPECT_GT(cyan.bg.b, 100);
}

TEST(KeysE2eTest, MonochromeWhenAskedOrWithoutColours) {
  SessionOptions no_color = on("xterm-256color");
  no_color.env["NO_COLOR"] = "1";
  for (const SessionOptions& o : {no_color, on("xterm-mono")}) {
    SCOPED_TRACE(o.term);
    PtySession s(kKeys, {}, o);
    ASSERT_TRUE(started(s)) << s.screen_text();
    const Cell c1b = s.cell(kSampleRow, 41);  // 1Bh: intensified normal text
    EXPECT_TRUE(c1b.fg.is_default);
    EXPECT_TRUE(c1b.bg.is_default);
    EXPECT_TRUE(c1b.bold);
    EXPECT_FALSE(c1b.reverse);
    const Cell c70 = s.cell(kSampleRow, 52);  // 70h: reverse
    EXPECT_TRUE(c70.reverse);
    EXPECT_TRUE(c70.fg.is_default);
    const Cell c01 = s.cell(kSampleRow, 74);  // 01h: underlined
    EXPECT_TRUE(c01.underline);
    EXPECT_EQ(s.cell(kColourRow, 14).glyph, " ");  // 00h shows nothing
    EXPECT_EQ(s.cell(kColourRow, 17).glyph, "█");
    EXPECT_TRUE(s.cell(kColourRow, 17).underline);  // 01h again
  }
}

TEST(KeysE2eTest, CursorFollowsTheDisplayAndHidesOffScreen) {
  PtySession s(kKeys, {}, on("xterm-256color"));
  ASSERT_TRUE(started(s));
  ASSERT_TRUE(s.wait_until([&] { return s.cursor().row == kPromptRow; }));
  EXPECT_EQ(s.cursor().col, kPromptCursorCol);
  EXPECT_TRUE(s.cursor().visible);
  s.send("\x1b[2~");  // Ins: the tool moves the cursor below the screen
  ASSERT_TRUE(s.wait_for_text(kPromptRow, "Shift flags 80h"));
  EXPECT_TRUE(s.wait_until([&] { return !s.cursor().visible; })) << s.row_text(kPromptRow);
  s.send("\x1b[2~");
  ASSERT_TRUE(s.wait_for_text(kPromptRow, "Shift flags 00h"));
  EXPECT_TRUE(s.wait_until([&] { return s.cursor().visible; }));
  EXPECT_EQ(s.cursor().row, kPromptRow);
  EXPECT_EQ(s.cursor().col, kPromptCursorCol);
}

struct KeyCase {
  const char* bytes;
  uint16_t code;
};

// What each terminal sends for a key (in keypad transmit mode), and the PC code it must be.
const KeyCase kCommonKeys[] = {
    {"y", 0x1579},         {"Y", 0x1559},         {"+", 0x0D2B},         {"\r", 0x1C0D},
    {"\x7f", 0x0E08},      {"\x08", 0x0E08},      {"\t", 0x0F09},        {"\x01", 0x1E01},
    {"\x13", 0x1F13},      {"\x11", 0x1011},      {"\x16", 0x2F16},      {"\x0f", 0x180F},
    {"\x1b[2~", 0x5200},   {"\x1b[3~", 0x5300},   {"\x1b[5~", 0x4900},   {"\x1b[6~", 0x5100},
    {"\x1b[17~", 0x4000},  {"\x1b[19~", 0x4200},  {"\x1b[20~", 0x4300},  {"\x1b[21~", 0x4400},
    {"\x1b[1;5D", 0x7300}, {"\x1b[1;5C", 0x7400}, {"\x1b[1;5H", 0x7700}, {"\x1b[1;5F", 0x7500},
    {"\x1bx", 0x2D00},
};
const KeyCase kXtermKeys[] = {
    {"\x1bOA", 0x4800}, {"\x1bOB", 0x5000}, {"\x1bOD", 0x4B00},   {"\x1bOC", 0x4D00},
    {"\x1bOH", 0x4700}, {"\x1bOF", 0x4F00}, {"\x1bOP", 0x3B00},   {"\x1bOQ", 0x3C00},
    {"\x1bOR", 0x3D00}, {"\x1bOS", 0x3E00}, {"\x1b[15~", 0x3F00}, {"\x1bOk", 0x4E2B},
    {"\x1bOm", 0x4A2D}, {"\x1bOM", 0x1C0D}, {"\x1b[Z", 0x0F00},   {"\x1bOw", 0x4737},
};
const KeyCase kTmuxKeys[] = {
    {"\x1bOA", 0x4800}, {"\x1bOD", 0x4B00},   {"\x1b[1~", 0x4700}, {"\x1b[4~", 0x4F00},
    {"\x1bOP", 0x3B00}, {"\x1bOS", 0x3E00},   {"\x1bOk", 0x4E2B},  {"\x1bOM", 0x1C0D},
    {"\x1b[Z", 0x0F00}, {"\x1b[15~", 0x3F00},
};
const KeyCase kLinuxKeys[] = {
    {"\x1b[A", 0x4800},  {"\x1b[D", 0x4B00},  {"\x1b[1~", 0x4700}, {"\x1b[4~", 0x4F00},
    {"\x1b[[A", 0x3B00}, {"\x1b[[B", 0x3C00}, {"\x1b[[C", 0x3D00}, {"\x1b[[E", 0x3F00},
    {"\x1bOl", 0x4E2B},  {"\x1bOS", 0x4A2D},  {"\x1bOM", 0x1C0D},  {"\x1b\t", 0x0F00},
};

void check_keys(const char* term, const std::vector<KeyCase>& cases) {
  SCOPED_TRACE(term);
  PtySession s(kKeys, {}, on(term));
  ASSERT_TRUE(started(s));
  unsigned n = 0;
  for (const KeyCase& c : cases) {
    s.send(c.bytes);
    ++n;
    EXPECT_TRUE(s.wait_for_text(log_entry(n, c.code)))
        << testing::PrintToString(std::string(c.bytes)) << " should give " << log_entry(n, c.code)
        << "\n"
        << s.screen_text();
  }
}

std::vector<KeyCase> with_common(const KeyCase* first, const KeyCase* last) {
  std::vector<KeyCase> v(std::begin(kCommonKeys), std::end(kCommonKeys));
  v.insert(v.end(), first, last);
  return v;
}

TEST(KeysE2eTest, KeySequencesOfXterm) {
  check_keys("xterm-256color", with_common(std::begin(kXtermKeys), std::end(kXtermKeys)));
}
TEST(KeysE2eTest, KeySequencesOfTmux) {
  check_keys("tmux-256color", with_common(std::begin(kTmuxKeys), std::end(kTmuxKeys)));
}
TEST(KeysE2eTest, KeySequencesOfTheLinuxConsole) {
  check_keys("linux", with_common(std::begin(kLinuxKeys), std::end(kLinuxKeys)));
}

// How long the tool takes to show a key: the quickest of a few tries each, so that a busy
// machine's delays are not taken for the tool's. `plain` is a key with nothing to wait for.
struct Latencies {
  std::chrono::milliseconds esc = std::chrono::milliseconds::max();
  std::chrono::milliseconds plain = std::chrono::milliseconds::max();
};

Latencies key_latencies(SessionOptions o) {
  PtySession s(kKeys, {}, o);
  Latencies quickest;
  EXPECT_TRUE(started(s));
  if (testing::Test::HasFailure()) return quickest;
  unsigned n = 0;
  const auto time = [&](const char* bytes, uint16_t code) {
    EXPECT_TRUE(s.wait_idle()) << s.screen_text();
    const auto t0 = std::chrono::steady_clock::now();
    s.send(bytes);
    EXPECT_TRUE(s.wait_for_text(log_entry(++n, code))) << s.screen_text();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 t0);
  };
  for (int i = 0; i < 5 && !testing::Test::HasFailure(); ++i) {
    quickest.plain = std::min(quickest.plain, time("a", 0x1E61));
    quickest.esc = std::min(quickest.esc, time("\x1b", 0x011B));  // "a" between: not Esc Esc
  }
  return quickest;
}

TEST(KeysE2eTest, EscAloneArrivesQuicklyAndEscdelayOverrides) {
  const Latencies quick = key_latencies(on("xterm-256color"));
  EXPECT_LT((quick.esc - quick.plain).count(), 100)
      << quick.esc.count() << " ms for Esc, " << quick.plain.count() << " ms for a";
  SessionOptions slow = on("xterm-256color");
  slow.env["ESCDELAY"] = "400";
  EXPECT_GE(key_latencies(slow).esc.count(), 350);
}

TEST(KeysE2eTest, UnknownSequencesAreDroppedWhole) {
  // An escape delay no pause of a busy machine between the two halves below comes near.
  SessionOptions o = on("xterm-256color");
  o.env["ESCDELAY"] = "5000";
  PtySession s(kKeys, {}, o);
  ASSERT_TRUE(started(s));
  s.send("\x1b[99z");
  s.send("q");
  ASSERT_TRUE(s.wait_for_text(log_entry(1, 0x1071))) << s.screen_text();
  s.send("\x1b[1;3D");  // Alt+Left: the PC's standard keyboard service has no such key
  s.send("\x1b[24~");   // F12, likewise
  s.send("w");
  ASSERT_TRUE(s.wait_for_text(log_entry(2, 0x1177))) << s.screen_text();
  s.send("\x1b[9");                  // the rest comes later, still within the escape delay
  std::this_thread::sleep_for(8ms);  // a read of its own, most likely
  s.send("9z");
  s.send("e");
  ASSERT_TRUE(s.wait_for_text(log_entry(3, 0x1265))) << s.screen_text();
  EXPECT_EQ(s.screen_text().find("0x011B"), std::string::npos);
}

TEST(KeysE2eTest, TooSmallTerminalAsksToEnlargeAndCarriesOn) {
  PtySession s(kKeys, {}, on("xterm-256color"));
  ASSERT_TRUE(started(s));
  s.send("a");
  ASSERT_TRUE(s.wait_for_text(log_entry(1, 0x1E61)));
  s.resize(20, 70);
  ASSERT_TRUE(s.wait_for_text(1, "Please enlarge the terminal to at least 80 x 25 (now 70 x 20)."))
      << s.screen_text();
  EXPECT_FALSE(s.cursor().visible);
  s.send("y");                        // unseen, so dropped
  ASSERT_TRUE(s.wait_input_taken());  // before the terminal grows again
  s.resize(30, 100);
  ASSERT_TRUE(started(s)) << s.screen_text();
  EXPECT_NE(s.screen_text().find(log_entry(1, 0x1E61)), std::string::npos);
  EXPECT_EQ(s.screen_text().find("Please enlarge"), std::string::npos);
  EXPECT_EQ(s.cell(25, 80).glyph, "╝");
  for (int c = 81; c <= 100; ++c) EXPECT_EQ(s.cell(7, c).glyph, " ");
  for (int r = 26; r <= 30; ++r) EXPECT_EQ(s.row_text(r), std::string(100, ' '));
  s.send("z");
  EXPECT_TRUE(s.wait_for_text(log_entry(2, 0x2C7A))) << s.screen_text();
}

TEST(KeysE2eTest, TheRequestFitsVerySmallTerminalsDownToOneCell) {
  PtySession s(kKeys, {}, on("xterm-256color"));
  ASSERT_TRUE(started(s));
  s.resize(5, 20);
  ASSERT_TRUE(s.wait_for_text(4, "(now 20 x 5).")) << s.screen_text();
  EXPECT_EQ(s.screen_text(),
            "Please enlarge the  \n"
            "terminal to at least\n"
            "80 x 25             \n"
            "(now 20 x 5).       \n"
            "                    \n");
  s.resize(1, 1);
  ASSERT_TRUE(s.wait_for_text(1, "8")) << s.screen_text();
  s.resize(25, 80);
  ASSERT_TRUE(started(s)) << s.screen_text();
  s.send("z");
  EXPECT_TRUE(s.wait_for_text(log_entry(1, 0x2C7A))) << s.screen_text();
}

TEST(KeysE2eTest, EscTwiceEndsAndHandsTheTerminalBack) {
  PtySession s(kKeys, {}, on("xterm-256color"));
  ASSERT_TRUE(started(s));
  EXPECT_TRUE(s.alternate_screen());
  s.send("\x1b");
  ASSERT_TRUE(s.wait_for_text(log_entry(1, 0x011B)));
  s.send("\x1b");
  const auto status = s.wait_exit();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 0);
  EXPECT_FALSE(s.alternate_screen());
  EXPECT_TRUE(s.cursor().visible);
}

struct SignalCase {
  const char* how;
  int signal;
  const char* keys;  // typed instead of sending the signal, when set
};

TEST(KeysE2eTest, SignalsHandTheTerminalBack) {
  const SignalCase cases[] = {
      {"SIGTERM", SIGTERM, nullptr}, {"SIGHUP", SIGHUP, nullptr},   {"SIGQUIT", SIGQUIT, nullptr},
      {"SIGSEGV", SIGSEGV, nullptr}, {"SIGABRT", SIGABRT, nullptr}, {"Ctrl+C", SIGINT, "\x03"},
      {"Ctrl+\\", SIGQUIT, "\x1c"},
  };
  for (const SignalCase& c : cases) {
    SCOPED_TRACE(c.how);
    PtySession s(kKeys, {}, on("xterm-256color"));
    ASSERT_TRUE(started(s));
    s.send("\x1b[2~");  // Ins: cursor hidden, so that showing it again is the terminal's doing
    ASSERT_TRUE(s.wait_until([&] { return !s.cursor().visible; }));
    if (c.keys != nullptr) {
      s.send(c.keys);
    } else {
      s.kill(c.signal);
    }
    const auto status = s.wait_exit();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->signalled);
    EXPECT_EQ(status->signal, c.signal);
    EXPECT_FALSE(s.alternate_screen());
    EXPECT_TRUE(s.cursor().visible);
    EXPECT_NE(s.output().rfind("\x1b[?1l\x1b>"), std::string::npos);  // keypad mode left
  }
}

TEST(KeysE2eTest, CtrlZStopsAndFgRepaints) {
  SessionOptions o = on("xterm-256color");
  o.job_control = true;
  PtySession s(kKeys, {}, o);
  ASSERT_TRUE(started(s));
  s.send("a");
  ASSERT_TRUE(s.wait_for_text(log_entry(1, 0x1E61)));
  s.send("\x1a");
  ASSERT_TRUE(s.wait_until([&] { return !s.alternate_screen(); })) << s.screen_text();
  EXPECT_TRUE(s.cursor().visible);
  s.settle();
  s.send("fg\n");
  // The alternate screen starts blank: what shows is a full repaint.
  ASSERT_TRUE(s.wait_until([&] { return s.alternate_screen(); }));
  ASSERT_TRUE(started(s)) << s.screen_text();
  EXPECT_NE(s.screen_text().find(log_entry(1, 0x1E61)), std::string::npos);
  EXPECT_EQ(s.cell(3, 14).glyph, "█");
  s.send("\x13");  // Ctrl+S: flow control is still off after the stop
  EXPECT_TRUE(s.wait_for_text(log_entry(2, 0x1F13))) << s.screen_text();
}

TEST(KeysE2eTest, RefusesWhatItCannotDrive) {
  const PlainRun plain = run_without_terminal(kKeys, {}, {{"TERM", "xterm-256color"}});
  EXPECT_TRUE(plain.status.exited);
  EXPECT_NE(plain.status.code, 0);
  EXPECT_EQ(plain.out, "");
  EXPECT_EQ(plain.err, "quorvant-keys: standard input and output must be a terminal\n");

  const std::pair<std::optional<std::string>, const char*> terms[] = {
      {std::nullopt, "TERM is not set"},
      {"dumb", "cannot place the cursor"},
      {"no-such-terminal", "unknown terminal type \"no-such-terminal\""},
  };
  for (const auto& [term, why] : terms) {
    SCOPED_TRACE(why);
    SessionOptions o;
    o.env["TERM"] = term;
    PtySession s(kKeys, {}, o);
    const auto status = s.wait_exit();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->exited);
    EXPECT_NE(status->code, 0);
    // One line and nothing else: no escape sequence, no second line.
    const std::string& out = s.output();
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
    EXPECT_EQ(out.rfind("quorvant-keys: ", 0), 0u) << out;
    EXPECT_NE(out.find(why), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace qv::e2e
