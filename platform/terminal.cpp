// The terminal backend: ncursesw presents the virtual display and reads the keyboard.
#include "platform/terminal.h"

#include <curses.h>
#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <wchar.h>
#include <wctype.h>

#include <array>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/backend.h"
#include "platform/cell_style.h"
#include "platform/cp437.h"
#include "platform/display.h"
#include "platform/enlarge_request.h"
#include "platform/keydecode.h"
#include "platform/safe_file.h"

// Last: it defines a macro for every terminal capability name.
#include <term.h>
#undef cursor_visible

namespace qv::platform {

namespace {

constexpr int kDefaultEscDelayMs = 25;
// Codes for the sequences this program teaches curses; far above curses' own key codes.
constexpr int kFirstOwnKeyCode = 0x3000;

// ---------------------------------------------------------------------------------------
// Handing the terminal back. Signal handlers do it too, so it is plain bytes prepared in
// advance, write() and tcsetattr(), which are safe there.

struct Handback {
  int fd = -1;
  termios original{};
  termios program{};
  char enter[256] = {};
  std::size_t enter_len = 0;
  // Two copies of the leaving bytes, so that a resize can prepare a new one while a signal
  // handler may be reading the other.
  char leave[2][512] = {};
  std::size_t leave_len[2] = {0, 0};
  volatile sig_atomic_t leave_index = 0;
  volatile sig_atomic_t taken = 0;
};

Handback g_handback;
volatile sig_atomic_t g_resumed = 0;
// Written by the stop and resize handlers. A wait for input that began just before the
// signal would otherwise sleep through it: no repaint after a continue, no new size.
int g_wake[2] = {-1, -1};

void wake_the_wait() {
  if (g_wake[1] < 0) return;
  const char byte = 1;
  const ssize_t w = write(g_wake[1], &byte, 1);
  (void)w;
}

// Every signal whose default action ends the program. SIGPIPE too: a printer device ignores
// it only while a job runs.
constexpr std::array kEndSignals = {SIGINT,  SIGTERM, SIGHUP,   SIGQUIT,   SIGSEGV, SIGABRT,
                                    SIGBUS,  SIGFPE,  SIGILL,   SIGTRAP,   SIGSYS,  SIGXCPU,
                                    SIGUSR1, SIGUSR2, SIGALRM,  SIGVTALRM, SIGPROF, SIGPWR,
                                    SIGPIPE, SIGPOLL, SIGSTKFLT};

void hand_back() {
  if (!g_handback.taken) return;
  g_handback.taken = 0;
  const int i = g_handback.leave_index;
  write_all(g_handback.fd, g_handback.leave[i], g_handback.leave_len[i]);
  tcsetattr(g_handback.fd, TCSADRAIN, &g_handback.original);
}

void take_again() {
  tcsetattr(g_handback.fd, TCSADRAIN, &g_handback.program);
  write_all(g_handback.fd, g_handback.enter, g_handback.enter_len);
  g_handback.taken = 1;
}

void set_handler(int sig, void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocking wait for input must see the signal
  sigaction(sig, &sa, nullptr);
}

extern "C" void on_end_signal(int sig) {
  hand_back();
  remove_unfinished_files();
  raise_with_default(sig);
}

extern "C" void on_stop_signal(int sig) {
  const int saved_errno = errno;
  const bool was_taken = g_handback.taken;
  hand_back();
  raise_with_default(sig);
  // Continued (fg).
  set_handler(SIGTSTP, on_stop_signal);
  if (was_taken) {
    take_again();
    g_resumed = 1;
    wake_the_wait();
  }
  errno = saved_errno;
}

// Curses' own resize handler only notes the resize for its next read; ours runs it, then
// wakes a wait for input that began just before the signal.
struct sigaction g_curses_winch {};

extern "C" void on_resize_signal(int sig, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  if ((g_curses_winch.sa_flags & SA_SIGINFO) != 0) {
    if (g_curses_winch.sa_sigaction != nullptr) g_curses_winch.sa_sigaction(sig, info, context);
  } else if (g_curses_winch.sa_handler != SIG_DFL && g_curses_winch.sa_handler != SIG_IGN) {
    g_curses_winch.sa_handler(sig);
  }
  wake_the_wait();
  errno = saved_errno;
}

void wrap_resize_handler() {
  struct sigaction current {};
  if (sigaction(SIGWINCH, nullptr, &current) != 0) return;
  if ((current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == on_resize_signal) return;
  g_curses_winch = current;
  struct sigaction sa {};
  sa.sa_sigaction = on_resize_signal;
  sa.sa_mask = current.sa_mask;
  sa.sa_flags = (current.sa_flags | SA_SIGINFO) & ~SA_RESETHAND;
  sigaction(SIGWINCH, &sa, nullptr);
}

void at_exit_hand_back() {
  hand_back();
}

// The handlers are installed before curses starts, so that curses keeps its own off them.
// A signal the invoking shell ignores stays ignored.
class SignalGuard {
 public:
  SignalGuard() {
    for (std::size_t i = 0; i < kEndSignals.size(); ++i) install(kEndSignals[i], on_end_signal, i);
    install(SIGTSTP, on_stop_signal, kEndSignals.size());
    // A file-size limit makes a write fail with EFBIG, reported as any write error is, rather
    // than ending the program in the middle of a print or a save.
    install(SIGXFSZ, SIG_IGN, kEndSignals.size() + 1);
  }
  ~SignalGuard() {
    for (std::size_t i = 0; i < saved_.size(); ++i)
      if (installed_[i]) sigaction(signal_at(i), &saved_[i], nullptr);
  }
  SignalGuard(const SignalGuard&) = delete;
  SignalGuard& operator=(const SignalGuard&) = delete;

 private:
  static int signal_at(std::size_t i) {
    if (i < kEndSignals.size()) return kEndSignals[i];
    return i == kEndSignals.size() ? SIGTSTP : SIGXFSZ;
  }
  void install(int sig, void (*handler)(int), std::size_t i) {
    sigaction(sig, nullptr, &saved_[i]);
    if (saved_[i].sa_handler == SIG_IGN) return;
    set_handler(sig, handler);
    installed_[i] = true;
  }

  std::array<struct sigaction, kEndSignals.size() + 2> saved_{};
  std::array<bool, kEndSignals.size() + 2> installed_{};
};

// ---------------------------------------------------------------------------------------
// Terminal capabilities as bytes to write, padding expanded.

std::string* g_tputs_target = nullptr;

int append_byte(int c) {
  g_tputs_target->push_back(static_cast<char>(c));
  return c;
}

std::string expand(const char* cap) {
  std::string out;
  if (cap == nullptr || cap == reinterpret_cast<const char*>(-1)) return out;
  g_tputs_target = &out;
  tputs(cap, 1, append_byte);
  g_tputs_target = nullptr;
  return out;
}

std::string capability(const char* name) {
  return expand(tigetstr(name));
}

bool has_capability(const char* name) {
  const char* s = tigetstr(name);
  return s != nullptr && s != reinterpret_cast<const char*>(-1) && *s != '\0';
}

std::size_t copy_into(char* dst, std::size_t size, const std::string& s) {
  const std::size_t n = std::min(size, s.size());
  std::memcpy(dst, s.data(), n);
  return n;
}

bool locale_is_utf8() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
}

// Character handling only: numbers stay in the C locale. Outside a UTF-8 locale the terminal
// is not assumed to take UTF-8: the lines and arrows go through curses' alternate characters.
bool choose_utf8_locale() {
  std::setlocale(LC_CTYPE, "");
  return locale_is_utf8();
}

// The curses alternate character that draws a PC line-drawing or block character where the
// terminal takes no UTF-8 (double lines become single ones), or the plain character curses puts
// in its place on a terminal without it; 0 for any other. Valid once curses has started. Arrows
// stay letters (^ v < >): terminals' alternate sets disagree on them, and xterm's has none.
chtype alternate_glyph(char32_t ch) {
  switch (ch) {
    case U'\u2500':
    case U'\u2550':
      return ACS_HLINE;
    case U'\u2502':
    case U'\u2551':
      return ACS_VLINE;
    case U'\u250C':
    case U'\u2554':
    case U'\u2552':
    case U'\u2553':
      return ACS_ULCORNER;
    case U'\u2510':
    case U'\u2557':
    case U'\u2555':
    case U'\u2556':
      return ACS_URCORNER;
    case U'\u2514':
    case U'\u255A':
    case U'\u2558':
    case U'\u2559':
      return ACS_LLCORNER;
    case U'\u2518':
    case U'\u255D':
    case U'\u255B':
    case U'\u255C':
      return ACS_LRCORNER;
    case U'\u251C':
    case U'\u2560':
    case U'\u255E':
    case U'\u255F':
      return ACS_LTEE;
    case U'\u2524':
    case U'\u2563':
    case U'\u2561':
    case U'\u2562':
      return ACS_RTEE;
    case U'\u252C':
    case U'\u2566':
    case U'\u2564':
    case U'\u2565':
      return ACS_TTEE;
    case U'\u2534':
    case U'\u2569':
    case U'\u2567':
    case U'\u2568':
      return ACS_BTEE;
    case U'\u253C':
    case U'\u256C':
    case U'\u256A':
    case U'\u256B':
      return ACS_PLUS;
    case U'\u2591':
    case U'\u2592':
    case U'\u2593':
      return ACS_CKBOARD;
    case U'\u2588':
      return ACS_BLOCK;
    case U'\u00B0':
      return ACS_DEGREE;
    case U'\u00B1':
      return ACS_PLMINUS;
    case U'\u2264':
      return ACS_LEQUAL;
    case U'\u2265':
      return ACS_GEQUAL;
    case U'\u03C0':
      return ACS_PI;
    case U'\u00A3':
      return ACS_STERLING;
    case U'\u2219':
    case U'\u00B7':
      return ACS_BULLET;
    default:
      return 0;
  }
}

int esc_delay_from_env() {
  const char* s = std::getenv("ESCDELAY");
  if (s == nullptr || *s == '\0') return kDefaultEscDelayMs;
  char* end = nullptr;
  const long v = std::strtol(s, &end, 10);
  if (*end != '\0' || v < 0 || v > 10000) return kDefaultEscDelayMs;
  return static_cast<int>(v);
}

// Why the program cannot run here before any terminal description is read, or an empty text.
std::string connection_problem(const char* term) {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
    return "standard input and output must be a terminal";
  if (term == nullptr || *term == '\0')
    return "TERM is not set; set it to the type of this terminal (for example xterm-256color)";
  return {};
}

// Of the description curses loaded.
bool can_place_cursor() {
  return has_capability("cup") && tigetflag("hc") <= 0 && tigetflag("gn") <= 0;
}

// Why curses cannot drive terminal type `term`, from its description read anew; an empty text
// when the description is fit.
std::string terminal_type_problem(const char* term) {
  int err = 0;
  if (setupterm(term, STDOUT_FILENO, &err) != OK) {
    return std::string("unknown terminal type \"") + term +
           "\"; set TERM to the type of this terminal (for example xterm-256color)";
  }
  const bool can_position = can_place_cursor();
  del_curterm(cur_term);
  if (!can_position) {
    return std::string("terminal type \"") + term +
           "\" cannot place the cursor; set TERM to the type of this terminal";
  }
  return {};
}

#if defined(__SANITIZE_ADDRESS__)
// newterm() allocates a screen before it reads the terminal description and keeps it when
// there is none to read: curses' own leak, once, on the way to refusing to start.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:new_prescr\n";
}
// The refusal stays the one line it is.
extern "C" const char* __lsan_default_options() {
  return "print_suppressions=0";
}
#endif

// Undoes a screen that curses set up for a terminal it cannot drive. What curses prepared to
// send waits in its buffer, which delscreen() flushes: it goes nowhere, so that nothing at all
// reaches that terminal.
void discard_screen(SCREEN* screen) {
  const int saved = dup(STDOUT_FILENO);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (saved >= 0 && null >= 0 && dup2(null, STDOUT_FILENO) >= 0) {
    delscreen(screen);
    dup2(saved, STDOUT_FILENO);
  }
  if (null >= 0) close(null);
  if (saved >= 0) close(saved);
}

// ---------------------------------------------------------------------------------------

class TerminalBackend final : public QueuedKeyBackend {
 public:
  TerminalBackend(ColourDepth depth, bool utf8, KeyFlavour flavour, int esc_delay_ms,
                  std::unordered_map<int, std::string> own_names, std::string linux_keypad_leave)
      : depth_(depth),
        utf8_(utf8),
        esc_delay_ms_(esc_delay_ms),
        own_names_(std::move(own_names)),
        linux_keypad_leave_(std::move(linux_keypad_leave)),
        decoder_(flavour) {
    pairs_.fill(-1);
    const int needed = depth == ColourDepth::Sixteen ? 16 * 8 : 8 * 8;
    cache_pairs_ = COLOR_PAIRS > needed;
    for (int b = 0; b < 256; ++b) {
      const auto byte = static_cast<uint8_t>(b);
      glyphs_[byte] = utf8_ ? static_cast<wchar_t>(cp437_to_unicode(byte))
                            : static_cast<wchar_t>(cp437_to_ascii(byte));
      plain_[byte] = glyphs_[byte] != L'\0' && iswprint(static_cast<wint_t>(glyphs_[byte])) &&
                     wcwidth(glyphs_[byte]) == 1;
      if (!utf8_ && (alternate_[byte] = alternate_glyph(cp437_to_unicode(byte))) != 0)
        plain_[byte] = false;
    }
    note_size();
  }

  void beep() override { ::beep(); }

 private:
  void present() override {
    if (g_resumed) after_resume();
    if (small_) {
      if (!request_shown_) show_enlarge_request();
      return;
    }
    const TextDisplay& d = display();
    const bool changed = draw_changed_cells(d.buffer());
    shown_valid_ = true;
    const bool visible = d.cursor_visible();
    if (!changed && visible == cursor_visible_ &&
        (!visible || (d.cursor_row() == cursor_row_ && d.cursor_col() == cursor_col_))) {
      return;
    }
    if (visible) {
      leaveok(stdscr, FALSE);
      wmove(stdscr, d.cursor_row(), d.cursor_col());
    } else {
      leaveok(stdscr, TRUE);
    }
    // Hide before and show after the update, so the cursor never flashes at a stale place
    // and whoever reads the new cells already finds it in its final state.
    if (!visible) show_cursor(false);
    wnoutrefresh(stdscr);
    doupdate();
    if (visible) show_cursor(true);
    cursor_row_ = d.cursor_row();
    cursor_col_ = d.cursor_col();
  }

  // Each run of changed cells in a row goes to curses in one call: a call per cell was
  // nearly a fifth of the work of starting up. A cell that curses would add in a way of its
  // own (a character it does not print as is, or not one column wide) is added alone, as
  // every character was before. Returns whether any cell changed.
  bool draw_changed_cells(const uint8_t* buf) {
    bool changed = false;
    std::array<cchar_t, kCols> run;
    int run_start = 0;
    int run_length = 0;
    const auto add_run = [&](int row) {
      if (run_length > 0) mvwadd_wchnstr(stdscr, row, run_start, run.data(), run_length);
      run_length = 0;
    };
    for (int row = 0; row < kRows; ++row) {
      for (int col = 0; col < kCols; ++col) {
        const int i = row * kCols + col;
        const uint8_t ch = buf[2 * i];
        const uint8_t attr = buf[2 * i + 1];
        if (shown_valid_ && shown_[2 * i] == ch && shown_[2 * i + 1] == attr) {
          add_run(row);
          continue;
        }
        const Look& look = look_for(attr);
        const cchar_t cc = cell_for(ch, look);
        if (look.invisible || plain_[ch]) {
          if (run_length == 0) run_start = col;
          run[static_cast<std::size_t>(run_length++)] = cc;
        } else {
          add_run(row);
          mvwadd_wch(stdscr, row, col, &cc);  // ERR in the bottom-right cell, drawn all the same
        }
        shown_[2 * i] = ch;
        shown_[2 * i + 1] = attr;
        changed = true;
      }
      add_run(row);
    }
    return changed;
  }

  // What curses is given for a PC attribute.
  struct Look {
    attr_t attr = A_NORMAL;
    int pair = 0;
    bool invisible = false;
    cchar_t blank{};  // a space in this look
  };

  // Kept per attribute while colour pairs stay allocated, so each one is worked out once.
  const Look& look_for(uint8_t attr) {
    Look& look = looks_[attr];
    if (looks_known_[attr]) return look;
    const CellStyle s = style_for_attr(attr, depth_);
    look.attr = A_NORMAL;
    if (s.bold) look.attr |= A_BOLD;
    if (s.blink) look.attr |= A_BLINK;
    if (s.underline) look.attr |= A_UNDERLINE;
    if (s.reverse) look.attr |= A_REVERSE;
    look.pair = depth_ == ColourDepth::Mono ? 0 : colour_pair(s.fg, s.bg);
    look.invisible = s.invisible;
    int pair = look.pair;
    setcchar(&look.blank, L" ", look.attr, 0, &pair);
    looks_known_[attr] = depth_ == ColourDepth::Mono || cache_pairs_;
    return look;
  }

  // A plain glyph is the look's space with another character, as setcchar() would make it.
  cchar_t cell_for(uint8_t ch, const Look& look) const {
    if (look.invisible) return look.blank;
    cchar_t cc = look.blank;
    if (const chtype alternate = alternate_[ch]) {
      const wchar_t text[2] = {static_cast<wchar_t>(alternate & A_CHARTEXT), L'\0'};
      int pair = look.pair;
      setcchar(&cc, text, look.attr | (alternate & A_ALTCHARSET), 0, &pair);
    } else if (plain_[ch]) {
      cc.chars[0] = glyphs_[ch];
    } else {
      const wchar_t text[2] = {glyphs_[ch], L'\0'};
      int pair = look.pair;
      setcchar(&cc, text, look.attr, 0, &pair);
    }
    return cc;
  }

  // Pair 0 stays the terminal's own colours (outside the 80 x 25 screen and for the request
  // to enlarge); every PC colour pair, grey on black too, gets a pair of its own.
  int colour_pair(int fg, int bg) {
    int& cached = pairs_[static_cast<std::size_t>(fg * 8 + bg)];
    if (cached >= 0) return cached;
    const int pair = alloc_pair(fg, bg);
    if (pair < 0) return 0;
    if (cache_pairs_) cached = pair;
    return pair;
  }

  void show_cursor(bool visible) {
    if (cursor_visible_ == visible) return;
    curs_set(visible ? 1 : 0);
    cursor_visible_ = visible;
  }

  void show_enlarge_request() {
    werase(stdscr);
    const std::vector<std::string> request = enlarge_request_lines(COLS, LINES);
    for (std::size_t i = 0; i < request.size(); ++i)
      mvwaddnstr(stdscr, static_cast<int>(i), 0, request[i].c_str(), COLS);
    leaveok(stdscr, TRUE);
    show_cursor(false);
    wnoutrefresh(stdscr);
    doupdate();
    request_shown_ = true;
    shown_valid_ = false;
  }

  // Sleeps until the terminal sends something, rather than looking every so often: an idle
  // wait costs nothing, and the process is seen to wait for its user.
  bool key_within(int timeout_ms) override {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      if (key_ready()) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      wait_for_input(static_cast<int>(left.count()));
    }
  }

  // Reads what the terminal sent into keys_; with `wait`, until there is a key.
  void pump(bool wait) override {
    int idle_reads = 0;
    for (;;) {
      if (g_resumed) present();
      wint_t wc = 0;
      wtimeout(stdscr, 0);
      const int r = wget_wch(stdscr, &wc);
      if (r == ERR) {
        if (decoder_.pending()) {
          // Curses hands over a bare ESC only after waiting the escape delay itself.
          if (decoder_.lone_escape()) {
            decoder_.escape_delay_passed();
          } else {
            const Wait w = wait_for_input(esc_delay_ms_);
            if (w == Wait::TimedOut) decoder_.escape_delay_passed();
          }
          collect();
          continue;
        }
        if (!wait || !keys_.empty()) return;
        const Wait w = wait_for_input(-1);
        if (w == Wait::Ready && ++idle_reads > 100) raise(SIGHUP);  // readable yet no data
        if (w == Wait::HungUp) raise(SIGHUP);
        continue;
      }
      idle_reads = 0;
      if (r == KEY_CODE_YES) {
        if (wc == KEY_RESIZE) {
          resized();
          present();
          continue;
        }
        const auto own = own_names_.find(static_cast<int>(wc));
        if (own != own_names_.end()) {
          decoder_.feed_named(own->second);
        } else if (const char* name = keyname(static_cast<int>(wc))) {
          decoder_.feed_named(name);
        }
      } else {
        decoder_.feed_char(static_cast<char32_t>(wc));
      }
      collect();
    }
  }

  // Keys typed while the terminal is too small are dropped: the user cannot see what they do.
  void collect() {
    while (auto key = decoder_.next_typed())
      if (!small_) keys_.push_back(*key);
  }

  enum class Wait { Ready, TimedOut, Interrupted, HungUp };
  static Wait wait_for_input(int timeout_ms) {
    pollfd p[2] = {{STDIN_FILENO, POLLIN, 0}, {g_wake[0], POLLIN, 0}};
    const int n = poll(p, g_wake[0] >= 0 ? 2 : 1, timeout_ms);
    if (n < 0) return Wait::Interrupted;
    if (n == 0) return Wait::TimedOut;
    if ((p[1].revents & POLLIN) != 0) {
      char drain[16];
      while (read(g_wake[0], drain, sizeof drain) > 0) {
      }
      return Wait::Interrupted;
    }
    if ((p[0].revents & POLLIN) == 0 && (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
      return Wait::HungUp;
    return Wait::Ready;
  }

  void resized() {
    note_size();
    werase(stdscr);
    clearok(curscr, TRUE);
    shown_valid_ = false;
    request_shown_ = false;
  }

  void after_resume() {
    g_resumed = 0;
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0 &&
        (ws.ws_row != LINES || ws.ws_col != COLS)) {
      resize_term(ws.ws_row, ws.ws_col);
    }
    // Handing back showed the cursor; make curses know it.
    if (!cursor_visible_) {
      curs_set(1);
      cursor_visible_ = true;
    }
    resized();
  }

  void note_size() {
    small_ = LINES < kRows || COLS < kCols;
    prepare_leave();
  }

  // The bytes that hand the terminal back from a signal handler, for the current size.
  void prepare_leave() {
    std::string s = capability("sgr0") + capability("op") + capability("cnorm") +
                    capability("rmkx") + linux_keypad_leave_;
    if (has_capability("rmcup")) {
      s += capability("rmcup");
    } else if (has_capability("clear")) {
      s += capability("clear");  // as at the normal end
    } else if (has_capability("cup")) {
      s += expand(tiparm(tigetstr("cup"), LINES - 1, 0));
      s += "\r\n";
    }
    const int next = 1 - g_handback.leave_index;
    g_handback.leave_len[next] =
        copy_into(g_handback.leave[next], sizeof g_handback.leave[next], s);
    g_handback.leave_index = next;
  }

  ColourDepth depth_;
  bool utf8_;
  int esc_delay_ms_;
  std::unordered_map<int, std::string> own_names_;
  std::string linux_keypad_leave_;
  KeyDecoder decoder_;

  std::array<uint8_t, kBufferBytes> shown_{};
  bool shown_valid_ = false;
  bool small_ = false;
  bool request_shown_ = false;
  bool cursor_visible_ = true;  // curses starts with the cursor shown
  int cursor_row_ = -1;
  int cursor_col_ = -1;
  std::array<int, 16 * 8> pairs_{};
  bool cache_pairs_ = false;
  std::array<Look, 256> looks_{};
  std::array<bool, 256> looks_known_{};
  std::array<wchar_t, 256> glyphs_{};
  std::array<bool, 256> plain_{};        // the glyph is printable and one column wide
  std::array<chtype, 256> alternate_{};  // drawn by curses' alternate characters
};

// Curses' input mode is cbreak; on top, flow control (Ctrl+S, Ctrl+Q) and the extended
// input characters (Ctrl+V, Ctrl+O) go, so that those reach the program as keys.
void set_input_mode() {
  cbreak();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  termios t{};
  if (tcgetattr(STDOUT_FILENO, &t) == 0) {
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
    t.c_lflag &= ~static_cast<tcflag_t>(IEXTEN);
    // Input flags only: nothing written before needs to reach the terminal first.
    tcsetattr(STDOUT_FILENO, TCSANOW, &t);
  }
  def_prog_mode();  // so that curses restores this mode, not its own, after a stop
  tcgetattr(STDOUT_FILENO, &g_handback.program);
}

// Teaches curses the key sequences the terminal description lacks.
std::unordered_map<int, std::string> define_missing_keys(KeyFlavour flavour) {
  std::unordered_map<int, std::string> names;
  int code = kFirstOwnKeyCode;
  for (const NamedSequence& ns : extra_sequences(flavour)) {
    if (key_defined(ns.sequence.c_str()) != 0) continue;
    if (define_key(ns.sequence.c_str(), code) == OK) names.emplace(code++, ns.name);
  }
  // Mouse reports are never asked for; an unexpected one is dropped as an unknown sequence.
  keyok(KEY_MOUSE, FALSE);
  return names;
}

}  // namespace

namespace {

// Curses on the terminal `term`, or nullptr with the reason on standard error. The description
// is read once, by curses itself; only a terminal it cannot drive has it read again, to say why.
SCREEN* open_screen(const char* term) {
  SCREEN* screen = newterm(term, stdout, stdin);
  if (screen != nullptr && can_place_cursor()) return screen;
  if (screen != nullptr) discard_screen(screen);
  tcsetattr(STDOUT_FILENO, TCSADRAIN, &g_handback.original);
  std::string problem = terminal_type_problem(term);
  if (problem.empty()) problem = std::string("cannot drive terminal type \"") + term + "\"";
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, problem.c_str());
  return nullptr;
}

// The input modes and the first round of output, before anything is drawn.
void start_curses() {
  wrap_resize_handler();
  set_input_mode();  // before anything is written, so that its mode changes wait for nothing
  // Until its screen has been through endwin once, curses writes after every cursor move, so
  // a whole screen goes out in dozens of small writes that the terminal handles one by one.
  // One round now, before anything has been sent, costs the terminal one switch to the
  // alternate screen and back in a single write, and lets each update go out in one piece.
  endwin();
  doupdate();
  keypad(stdscr, TRUE);
  set_escdelay(esc_delay_from_env());
  // Curses would otherwise break off an update when a key is waiting, leaving the rest
  // until the next change; the program presents only when the display changed.
  typeahead(-1);
}

// The Linux console's description has no keypad mode, yet the console knows it; without it
// keypad + would be indistinguishable from the main keyboard's +. What leaves the mode again.
std::string enter_console_keypad(KeyFlavour flavour) {
  if (flavour != KeyFlavour::LinuxConsole || has_capability("smkx")) return {};
  const std::string enter = "\x1b=";
  std::fwrite(enter.data(), 1, enter.size(), stdout);
  std::fflush(stdout);
  return "\x1b>";
}

// The colours the terminal has, none under NO_COLOR.
ColourDepth colour_depth() {
  const char* no_color = std::getenv("NO_COLOR");
  ColourDepth depth = ColourDepth::Mono;
  if ((no_color == nullptr || *no_color == '\0') && has_colors() && start_color() == OK) {
    if (COLORS >= 16) {
      depth = ColourDepth::Sixteen;
    } else if (COLORS >= 8) {
      depth = ColourDepth::Eight;
    }
    if (depth != ColourDepth::Mono) use_default_colors();
  }
  return depth;
}

// Hands the terminal back as it was found. Without a screen of its own to leave, the
// program's last screen would stay under the shell's prompt: it ends on a blank screen in the
// plain attribute, cursor at the top.
void hand_back(SCREEN* screen, const std::string& keypad_leave) {
  g_handback.taken = 0;
  endwin();
  std::string leave = keypad_leave;
  if (!has_capability("rmcup") && has_capability("clear"))
    leave += capability("sgr0") + capability("clear");
  if (!leave.empty()) {
    std::fwrite(leave.data(), 1, leave.size(), stdout);
    std::fflush(stdout);
  }
  tcsetattr(STDOUT_FILENO, TCSADRAIN, &g_handback.original);
  delscreen(screen);
}

}  // namespace

int run_in_terminal(const std::function<int()>& body) {
  const char* term = std::getenv("TERM");
  if (const std::string problem = connection_problem(term); !problem.empty()) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, problem.c_str());
    return kNoTerminalStatus;
  }
  const bool utf8 = choose_utf8_locale();
  const KeyFlavour flavour = flavour_for_term(term);

  g_handback.fd = STDOUT_FILENO;
  tcgetattr(STDOUT_FILENO, &g_handback.original);
  if (g_wake[0] < 0 && pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
  SignalGuard signals;
  static bool at_exit_registered = false;
  if (!at_exit_registered) at_exit_registered = std::atexit(at_exit_hand_back) == 0;

  SCREEN* screen = open_screen(term);
  if (screen == nullptr) return kNoTerminalStatus;
  set_term(screen);
  start_curses();
  const std::unordered_map<int, std::string> own_names = define_missing_keys(flavour);
  const std::string keypad_leave = enter_console_keypad(flavour);
  const ColourDepth depth = colour_depth();
  display().set_video_mode(depth == ColourDepth::Mono ? kModeMono : kModeColour);

  const std::string enter = capability("smcup") + capability("smkx") +
                            (keypad_leave.empty() ? std::string() : std::string("\x1b="));
  g_handback.enter_len = copy_into(g_handback.enter, sizeof g_handback.enter, enter);

  TerminalBackend terminal(depth, utf8, flavour, esc_delay_from_env(), own_names, keypad_leave);
  g_handback.taken = 1;
  Backend* previous = has_backend() ? &backend() : nullptr;
  set_backend(&terminal);
  int result = 0;
  try {
    result = body();
  } catch (...) {
    set_backend(previous);
    hand_back(screen, keypad_leave);
    throw;
  }
  set_backend(previous);
  hand_back(screen, keypad_leave);
  return result;
}

}  // namespace qv::platform
