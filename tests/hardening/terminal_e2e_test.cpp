// The program in a pseudo-terminal under hostile conditions: signals at every screen, a
// terminal shrunk in the middle of an edit, no usable terminal, and other locales.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <langinfo.h>
#include <locale.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "analysis/engine.h"
#include "analysis/reports.h"
#include "app/records.h"
#include "e2e/worked_loan.h"
#include "hardening_support.h"
#include "support/files.h"

namespace qv::e2e {
namespace {

namespace fs = std::filesystem;

using testing::read_file;

bool on_entry_screen(PtySession& s) {
  return s.wait_for_text(3, "Mortgage Payment Plan Analysis") && s.wait_for_text(22, "0.00");
}

class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "qv-hard-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    fs::copy_file(QV_SCREEN_FILE, folder_ / "QUORVANT.SCN");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  SessionOptions in_folder() {
    SessionOptions o;
    o.term = "xterm";
    o.working_dir = folder_.string();
    o.env["QUORVANT_PRINTER"] = "file:" + (folder_ / "report.prn").string();
    return o;
  }
  fs::path folder_;
};

// The terminal settings of the program's pseudo-terminal, read through a descriptor of its
// own so that they can still be read once the program has gone.
class TerminalSettings {
 public:
  explicit TerminalSettings(pid_t program) {
    const std::string link = "/proc/" + std::to_string(program) + "/fd/0";
    char device[256] = {};
    if (readlink(link.c_str(), device, sizeof device - 1) > 0)
      fd_ = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  }
  ~TerminalSettings() {
    if (fd_ >= 0) close(fd_);
  }
  bool read(termios& t) const { return fd_ >= 0 && tcgetattr(fd_, &t) == 0; }

 private:
  int fd_ = -1;
};

// What a new pseudo-terminal starts with, as the program's did before it started.
termios fresh_terminal_settings() {
  int master = -1, device = -1;
  termios t{};
  if (openpty(&master, &device, nullptr, nullptr, nullptr) == 0) {
    tcgetattr(device, &t);
    close(master);
    close(device);
  }
  return t;
}

std::string differences(const termios& a, const termios& b) {
  std::string out;
  if (a.c_iflag != b.c_iflag) out += " input flags";
  if (a.c_oflag != b.c_oflag) out += " output flags";
  if (a.c_cflag != b.c_cflag) out += " control flags";
  if (a.c_lflag != b.c_lflag) out += " local flags";
  if (std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) != 0) out += " control characters";
  return out;
}

// A named pipe whose buffer is full and which nobody reads: every byte printed to it waits
// for its time-out, so the printing screen stays up.
class StalledPipe {
 public:
  explicit StalledPipe(const fs::path& path) {
    mkfifo(path.c_str(), 0600);
    reader_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int filler = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    char block[4096] = {};
    while (write(filler, block, sizeof block) > 0) {
    }
    while (write(filler, block, 1) > 0) {
    }
    close(filler);
  }
  ~StalledPipe() { close(reader_); }

 private:
  int reader_ = -1;
};

// From the worked loan's results: Esc to the entry screen, Esc and Y; how the program ended.
void leave_from_results(PtySession& s, std::optional<ExitStatus>& status) {
  s.send(kEsc);
  ASSERT_TRUE(s.wait_for_text(22, "441.44")) << s.screen_text();
  s.send(kEsc);
  ASSERT_TRUE(s.wait_for_text("Are you sure (Y/N):"));
  s.send("y");
  status = s.wait_exit();
}

// Sends `sig` and expects the program to end by it, the normal screen and the cursor back.
void expect_ended_by(PtySession& s, int sig) {
  s.kill(sig);
  const auto status = s.wait_exit();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->signalled);
  EXPECT_EQ(status->signal, sig);
  EXPECT_FALSE(s.alternate_screen());
  EXPECT_TRUE(s.cursor().visible);
}

// One step of a session: send `keys`, then wait for `row` to show `text` (row 0: any row).
struct Step {
  std::string keys;
  int row;
  std::string text;
};

// "" when every step came, else the first text that did not.
std::string play(PtySession& s, const std::vector<Step>& steps) {
  for (const Step& step : steps) {
    s.send(step.keys);
    if (!(step.row == 0 ? s.wait_for_text(step.text) : s.wait_for_text(step.row, step.text)))
      return "no " + step.text + " after the keys";
  }
  return "";
}

// Each screen the program waits on, reached from the entry screen, or from the worked loan's
// results when `from_results`.
struct Screen {
  const char* name;
  bool from_results;
  std::vector<Step> steps;
};
const Screen kScreens[] = {
    {"entry", false, {}},
    {"settings", false, {{kF2, 3, "Lender Settings"}}},
    {"results", true, {}},
    {"printing", true, {{kF9, 0, "Printing the report..."}}},
    {"confirm box", false, {{kEsc, 0, "Are you sure (Y/N):"}}},
};

TEST_F(TerminalTest, SignalsAtEveryScreenHandTheTerminalBack) {
  StalledPipe printer(folder_ / "lp");
  const termios before = fresh_terminal_settings();
  for (const Screen& screen : kScreens) {
    for (const int sig : {SIGTERM, SIGHUP, SIGINT, SIGSEGV}) {
      SCOPED_TRACE(std::string(screen.name) + ", " + strsignal(sig));
      SessionOptions o = in_folder();
      o.env["QUORVANT_PRINTER"] = "device:" + (folder_ / "lp").string();
      o.env["QUORVANT_PRINTER_TIMEOUT"] = "1000";
      PtySession s(QV_PROGRAM_BINARY, {}, o);
      ASSERT_TRUE(on_entry_screen(s)) << s.screen_text();
      const TerminalSettings settings(s.pid());
      if (screen.from_results) {
        ASSERT_TRUE(to_results(s)) << s.screen_text();
      }
      ASSERT_EQ(play(s, screen.steps), "") << s.screen_text();
      s.settle();
      termios during{};
      ASSERT_TRUE(settings.read(during));
      EXPECT_NE(differences(during, before), "");  // the program did change them
      ASSERT_NO_FATAL_FAILURE(expect_ended_by(s, sig));
      const std::string& out = s.output();
      const std::size_t keypad_on = out.rfind("\x1b[?1h\x1b="),
                        keypad_off = out.rfind("\x1b[?1l\x1b>");
      ASSERT_NE(keypad_on, std::string::npos);
      ASSERT_NE(keypad_off, std::string::npos);
      EXPECT_GT(keypad_off, keypad_on);
      for (int r = 1; r <= s.rows(); ++r)
        EXPECT_EQ(s.row_text(r), std::string(s.cols(), ' ')) << r;  // the screen of before
      termios after{};
      ASSERT_TRUE(settings.read(after));
      EXPECT_EQ(differences(after, before), "");
    }
  }
}

// Every other signal whose default action ends a program hands the terminal back too.
TEST_F(TerminalTest, EveryEndingSignalHandsTheTerminalBack) {
  const termios before = fresh_terminal_settings();
  for (const int sig : {SIGILL, SIGTRAP, SIGSYS, SIGXCPU, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
                        SIGPROF, SIGPWR, SIGSTKFLT, SIGPIPE, SIGPOLL}) {
    SCOPED_TRACE(strsignal(sig));
    PtySession s(QV_PROGRAM_BINARY, {}, in_folder());
    ASSERT_TRUE(on_entry_screen(s)) << s.screen_text();
    const TerminalSettings settings(s.pid());
    ASSERT_TRUE(s.wait_idle()) << s.screen_text();
    ASSERT_NO_FATAL_FAILURE(expect_ended_by(s, sig));
    termios after{};
    ASSERT_TRUE(settings.read(after));
    EXPECT_EQ(differences(after, before), "");
  }
}

// Under a file-size limit a report that outgrows it is an ordinary write error: the printing
// screen says so and the program runs on, printing again and leaving as usual.
TEST_F(TerminalTest, AFileSizeLimitWhilePrintingIsAWriteError) {
  const std::string program = QV_PROGRAM_BINARY;
  // 4 blocks of 512 bytes: less than one wide report.
  PtySession s("/bin/sh", {"-c", "ulimit -f 4 && exec \"$0\"", program}, in_folder());
  ASSERT_TRUE(on_entry_screen(s)) << s.screen_text();
  ASSERT_TRUE(to_results(s)) << s.screen_text();
  s.send(kF9);
  ASSERT_TRUE(s.wait_for_text(24, "Cannot print: ")) << s.screen_text();
  EXPECT_NE(s.row_text(24).find("report.prn: File too large. Press any key."), std::string::npos)
      << s.row_text(24);
  // The report stopped at the limit (4 blocks, of 512 or 1024 bytes as the shell counts them).
  const auto size = fs::file_size(folder_ / "report.prn");
  EXPECT_TRUE(size == 4u * 512u || size == 4u * 1024u) << size;
  s.send("k");
  ASSERT_TRUE(s.wait_until([&] {
    return s.row_text(24).find("Cannot print") == std::string::npos;
  })) << s.screen_text();
  std::optional<ExitStatus> status;
  ASSERT_NO_FATAL_FAILURE(leave_from_results(s, status));
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->exited && status->code == 0) << s.screen_text();
}

// Shrunk below 80 x 25 in the middle of typing a client name and enlarged again, the program
// asks to be enlarged and then carries on with the edit where it was.
TEST_F(TerminalTest, ShrinkingWhileEditingLosesNothing) {
  PtySession s(QV_PROGRAM_BINARY, {}, in_folder());
  ASSERT_TRUE(on_entry_screen(s)) << s.screen_text();
  const struct {
    int rows, cols, back_rows, back_cols;
    const char* more;
  } sizes[] = {
      {20, 70, 25, 80, " Lee"},
      {24, 80, 30, 100, " Whit"},
      {25, 79, 25, 80, "combe"},
  };
  std::string name = "Dana";
  s.send(name);
  ASSERT_TRUE(s.wait_for_text(5, name)) << s.screen_text();
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size.cols) + " x " + std::to_string(size.rows));
    s.resize(size.rows, size.cols);
    ASSERT_TRUE(s.wait_for_text(1, "Please enlarge")) << s.screen_text();
    s.resize(size.back_rows, size.back_cols);
    ASSERT_TRUE(s.wait_for_text(3, "Mortgage Payment Plan Analysis")) << s.screen_text();
    // The repaint comes in several writes: wait for all of it, the cursor placed last.
    const int col = 29 + static_cast<int>(name.size());
    s.wait_until([&] {
      return s.text_at(5, 29, static_cast<int>(name.size())) == name && s.cursor().row == 5 &&
             s.cursor().col == col;
    });
    EXPECT_EQ(s.text_at(5, 29, static_cast<int>(name.size())), name);
    EXPECT_EQ(s.cursor().row, 5);
    EXPECT_EQ(s.cursor().col, col);
    s.send(size.more);
    name += size.more;
    ASSERT_TRUE(s.wait_for_text(5, name)) << s.screen_text();
  }
  s.send("\r");
  EXPECT_TRUE(s.wait_until([&] {
    return s.text_at(5, 29, static_cast<int>(name.size()) + 1) == name + " ";
  })) << s.screen_text();
}

// Without a terminal it can drive, the program says why in one line on standard error and
// ends with status 2, writing nothing to the terminal.
TEST_F(TerminalTest, NoTerminalToRunOn) {
  const PlainRun plain = run_without_terminal(QV_PROGRAM_BINARY, {}, {{"TERM", "xterm"}});
  EXPECT_TRUE(plain.status.exited);
  EXPECT_EQ(plain.status.code, 2);
  EXPECT_EQ(plain.out, "");
  EXPECT_EQ(plain.err, "quorvant: standard input and output must be a terminal\n");

  const std::string program = QV_PROGRAM_BINARY;
  const struct {
    const char* what;
    std::vector<std::string> command;
    std::optional<std::string> term;
    const char* why;
  } cases[] = {
      {"input from a file",
       {"-c", "exec \"$0\" </dev/null", program},
       "xterm",
       "must be a terminal"},
      {"output to a file", {"-c", "exec \"$0\" >out.txt", program}, "xterm", "must be a terminal"},
      {"TERM=dumb", {"-c", "exec \"$0\"", program}, "dumb", "cannot place the cursor"},
      {"TERM unknown", {"-c", "exec \"$0\"", program}, "vt-none", "unknown terminal type"},
      {"TERM unset", {"-c", "exec \"$0\"", program}, std::nullopt, "TERM is not set"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SessionOptions o = in_folder();
    o.env["TERM"] = c.term;
    PtySession s("/bin/sh", c.command, o);
    const auto status = s.wait_exit();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 2);
    const std::string& out = s.output();
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    EXPECT_EQ(out.rfind("quorvant: ", 0), 0u) << out;
    EXPECT_NE(out.find(c.why), std::string::npos) << out;
    EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
  }
  EXPECT_EQ(read_file(folder_ / "out.txt"), "");
}

// A locale that the system does not have is built into a folder of the test's own, when the
// locale sources are there. Empty when the locale cannot be had.
std::string locale_folder(const std::string& name, const fs::path& folder) {
  if (locale_t l = newlocale(LC_ALL_MASK, name.c_str(), locale_t{})) {
    freelocale(l);
    return "system";
  }
  const std::string language = name.substr(0, name.find('.'));
  const fs::path target = folder / name;
  if (fs::exists(target)) return folder.string();
  const std::string command =
      "localedef -i " + language + " -f UTF-8 " + target.string() + " >/dev/null 2>&1";
  if (std::system(command.c_str()) == -1 || !fs::exists(target)) return "";
  return folder.string();
}

// A PC line-drawing character as a terminal without UTF-8 draws it: its single-line form; an
// arrow as a letter.
std::string single_lines(const std::string& text) {
  static const std::pair<const char*, const char*> doubles[] = {
      {"═", "─"}, {"║", "│"}, {"╔", "┌"}, {"╒", "┌"}, {"╓", "┌"}, {"╗", "┐"}, {"╕", "┐"},
      {"╖", "┐"}, {"╚", "└"}, {"╘", "└"}, {"╙", "└"}, {"╝", "┘"}, {"╛", "┘"}, {"╜", "┘"},
      {"╠", "├"}, {"╞", "├"}, {"╟", "├"}, {"╣", "┤"}, {"╡", "┤"}, {"╢", "┤"}, {"╦", "┬"},
      {"╤", "┬"}, {"╥", "┬"}, {"╩", "┴"}, {"╧", "┴"}, {"╨", "┴"}, {"╬", "┼"}, {"╪", "┼"},
      {"╫", "┼"}, {"↑", "^"}, {"↓", "v"}};
  std::string out = text;
  for (const auto& [from, to] : doubles)
    for (std::size_t at = out.find(from); at != std::string::npos; at = out.find(from, at))
      out.replace(at, std::strlen(from), to);
  return out;
}

// Under LANG=C the first screen carries no UTF-8 line drawing, and the terminal shows the same
// screen as in a UTF-8 locale, its double lines drawn single.
TEST_F(TerminalTest, PlainLocaleDrawsLinesWithTheTerminalsOwnCharacters) {
  std::string shown[2], bytes;
  for (const bool plain : {false, true}) {
    SessionOptions o = in_folder();
    // The emulator repeats an alternate character one cell too far when told to by a repeat
    // count, which xterm's description offers and this one does not.
    o.term = "screen";
    if (plain) {
      o.env["LC_ALL"] = std::nullopt;
      o.env["LANG"] = "C";
    }
    PtySession s(QV_PROGRAM_BINARY, {}, o);
    ASSERT_TRUE(on_entry_screen(s)) << s.screen_text();
    s.settle();
    shown[plain] = s.screen_text();
    if (plain) bytes = s.output();
    s.kill(SIGTERM);
    s.wait_exit();
  }
  int utf8_lines = 0;
  for (std::size_t at = bytes.find("\xE2\x94"); at != std::string::npos;
       at = bytes.find("\xE2\x94", at + 1))
    ++utf8_lines;
  EXPECT_EQ(utf8_lines, 0);
  EXPECT_EQ(bytes.find("\xE2\x95"), std::string::npos);
  EXPECT_NE(shown[0].find("║"), std::string::npos);  // the UTF-8 screen has double lines
  EXPECT_EQ(shown[1], single_lines(shown[0]));
}

// The worked loan and both reports in each environment: the same figures on the screen and
// the same report bytes as the C locale gives.
TEST_F(TerminalTest, LocalesAndColourSettingsChangeNoFigure) {
  using Env = std::map<std::string, std::optional<std::string>>;
  const fs::path locales = folder_ / "locales";
  fs::create_directories(locales);
  struct Case {
    std::string what;
    Env env;
    std::string needs;  // a locale that must exist for the case to run
  };
  const std::vector<Case> cases = {
      {"C.UTF-8", {}, ""},
      {"LC_ALL=POSIX", {{"LC_ALL", "POSIX"}}, ""},
      {"LANG=C", {{"LC_ALL", std::nullopt}, {"LANG", "C"}}, ""},
      {"NO_COLOR", {{"NO_COLOR", "1"}}, ""},
      {"de_DE", {{"LC_ALL", "de_DE.UTF-8"}}, "de_DE.UTF-8"},
      {"fr_FR", {{"LC_ALL", "fr_FR.UTF-8"}}, "fr_FR.UTF-8"},
      {"fr_FR numbers, de_DE text",
       {{"LC_ALL", std::nullopt}, {"LANG", "de_DE.UTF-8"}, {"LC_NUMERIC", "fr_FR.UTF-8"}},
       "fr_FR.UTF-8"},
  };
  // The reports of the worked loan, as the C locale prints them.
  LoanInput loan = make_blank_loan();
  loan.original_loan_amount = loan.principal_remaining = 100000;
  loan.original_term = 360;
  loan.annual_rate = 10;
  const SetupRecord setup = make_builtin_setup();
  PlanResults results{};
  while (analysis_step(loan, setup, results) != AnalysisStep::Analysed) {
  }
  const std::string wide = report_stream(ReportKind::Wide, loan, setup, results) + "\f";
  const std::string both = wide + report_stream(ReportKind::Narrow, loan, setup, results) + "\f";
  std::string missing;  // the cases whose locale this system lacks and cannot build
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SessionOptions o = in_folder();
    for (const auto& [k, v] : c.env) o.env[k] = v;
    // As in the test above: no repeat counts for the emulator's alternate characters.
    const bool utf8_locale = c.what != "LANG=C" && c.what != "LC_ALL=POSIX";
    if (!utf8_locale) o.term = "screen";
    if (!c.needs.empty()) {
      const std::string where = locale_folder(c.needs, locales);
      if (where.empty()) {
        missing += " " + c.what + " (no " + c.needs + ")";
        continue;
      }
      if (where != "system") {
        o.env["LOCPATH"] = where;
        // The C library keeps a copy of the path LOCPATH names when it loads a locale from
        // there; in a sanitised build that is reported as a leak, of the library, not ours.
        std::ofstream(folder_ / "lsan.supp") << "leak:__argz_add_sep\n";
        o.env["LSAN_OPTIONS"] = "suppressions=" + (folder_ / "lsan.supp").string();
      }
      // The locale really is in force for a program started like this one.
      ASSERT_EQ(testing::in_child([&] {
                  if (where != "system") setenv("LOCPATH", where.c_str(), 1);
                  const locale_t l = newlocale(LC_ALL_MASK, c.needs.c_str(), locale_t{});
                  if (!l) return std::string("no locale");
                  const std::string mark = nl_langinfo_l(RADIXCHAR, l);
                  return mark == "," ? std::string() : "the decimal mark is " + mark;
                }).failure,
                "");
    }
    fs::remove(folder_ / "report.prn");
    PtySession s(QV_PROGRAM_BINARY, {}, o);
    ASSERT_TRUE(on_entry_screen(s)) << s.screen_text();
    // Outside a UTF-8 locale the frame is curses' alternate characters, single lines.
    EXPECT_EQ(s.cell(1, 1).glyph, utf8_locale ? "╔" : "┌");
    if (!utf8_locale) {
      EXPECT_EQ(s.output().find("\xE2\x95"), std::string::npos);
    }
    if (c.what == "NO_COLOR") {
      for (int r = 1; r <= 25; ++r)
        for (int col = 1; col <= 80; ++col)
          ASSERT_TRUE(s.cell(r, col).fg.is_default && s.cell(r, col).bg.is_default) << r << col;
    }
    ASSERT_TRUE(to_results(s)) << s.screen_text();
    for (const ScreenText& f : kWorkedResults)
      EXPECT_EQ(s.text_at(f.row, f.col, static_cast<int>(std::strlen(f.text))), f.text);
    // A key sent while a report prints would stop or pause it: each report is let finish,
    // and the program be back in its wait for a key, before the next.
    for (const std::string* upto : {&wide, &both}) {
      s.send(upto == &wide ? kF9 : kF8);
      ASSERT_TRUE(s.wait_until(
          [&] { return read_file(folder_ / "report.prn").size() >= upto->size(); }, 60s));
      ASSERT_TRUE(s.wait_idle()) << s.screen_text();
    }
    std::optional<ExitStatus> status;
    ASSERT_NO_FATAL_FAILURE(leave_from_results(s, status));
    ASSERT_TRUE(status.has_value() && status->exited && status->code == 0)
        << s.output().substr(s.output().size() > 3000 ? s.output().size() - 3000 : 0);
    const std::string printed = read_file(folder_ / "report.prn");
    EXPECT_NE(printed.find("215,929.06"), std::string::npos);
    EXPECT_TRUE(printed == both) << printed.size() << " bytes, not " << both.size();
  }
  // The runner counts the test as skipped, so a missing locale is not taken for a pass; the
  // project's dependency script builds them (scripts/deps.sh test).
  if (!missing.empty()) GTEST_SKIP() << "not run:" << missing;
}

}  // namespace
}  // namespace qv::e2e
