// End-to-end test support: a program run in a pseudo-terminal, its screen read back through
// a terminal emulator (libvterm).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace qv::e2e {

using namespace std::chrono_literals;
using Millis = std::chrono::milliseconds;

// Generous: a wait ends as soon as what it waits for shows, and a loaded two-core machine
// running the sanitizer build can take seconds to start a program and paint its screen.
inline constexpr Millis kDefaultWait = 30s;

// A colour as the emulator holds it: the terminal's default, a palette index (the 16 ANSI
// colours are 0..15), or direct RGB. `r`, `g` and `b` are filled in for all three.
struct Colour {
  bool is_default = false;
  int index = -1;  // -1 unless the colour was given as a palette index
  uint8_t r = 0, g = 0, b = 0;
};

struct Cell {
  std::string glyph;  // UTF-8; a blank for an empty cell
  Colour fg;
  Colour bg;
  bool bold = false;
  bool underline = false;
  bool blink = false;
  bool reverse = false;
};

// Positions are 1-based, (row, column), as the program speaks of them.
struct Cursor {
  int row = 0;
  int col = 0;
  bool visible = false;
};

struct ExitStatus {
  bool exited = false;  // ended by exit(): `code` is set
  int code = -1;
  bool signalled = false;  // killed by a signal: `signal` is set
  int signal = 0;
};

struct SessionOptions {
  std::string term = "xterm-256color";
  int rows = 25;
  int cols = 80;
  // Environment changes on top of the test's own environment: a value sets the variable,
  // nullopt removes it. By default LC_ALL is C.UTF-8 and NO_COLOR and ESCDELAY are removed,
  // so that the user's settings do not leak into a test; entries here override that.
  std::map<std::string, std::optional<std::string>> env;
  std::string working_dir;  // empty: the test's own
  // Runs the program as a job of a small job-control shell, as an interactive shell would,
  // so that Ctrl+Z really stops it (the kernel does not stop a process group without a
  // parent in its session). While the program is stopped, typing "fg\n" continues it.
  bool job_control = false;
};

class PtySession {
 public:
  // Starts `program` with `args` (argv[1]...) on the slave side of a new pseudo-terminal.
  PtySession(const std::string& program, const std::vector<std::string>& args,
             SessionOptions options = {});
  ~PtySession();  // kills the program if it still runs
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Bytes as the keyboard would send them.
  void send(std::string_view bytes);

  // Reads the program's output into the emulator until `done` holds (checked after every
  // read and once at the start) or `timeout` passes. Returns whether `done` held.
  bool wait_until(const std::function<bool()>& done, Millis timeout = kDefaultWait);
  // Until row `row` contains `text` (UTF-8).
  bool wait_for_text(int row, std::string_view text, Millis timeout = kDefaultWait);
  // Until any row contains `text`.
  bool wait_for_text(std::string_view text, Millis timeout = kDefaultWait);
  // Reads until the program has written nothing for `quiet`. A busy machine can pause the
  // program for longer than that: before a key whose meaning depends on the program having
  // finished (an Esc after a report, say), use wait_idle().
  void settle(Millis quiet = 150ms, Millis timeout = kDefaultWait);
  // Reads output until the program waits for a key with nothing left to do: asleep in a wait
  // for input without a time-out, and everything it wrote read. Returns whether it did.
  bool wait_idle(Millis timeout = kDefaultWait);
  // Reads output until the program has read every byte sent to it, for a key whose effect
  // cannot be seen (one dropped, say). Returns whether it did within `timeout`.
  bool wait_input_taken(Millis timeout = kDefaultWait);

  // The emulator's screen as it stands (nothing is read by these).
  std::string row_text(int row) const;                   // every column, empty cells as blanks
  std::string text_at(int row, int col, int len) const;  // `len` cells from (row, col)
  std::string screen_text() const;                       // all rows, each ended by '\n'
  Cell cell(int row, int col) const;
  Cursor cursor() const;
  bool alternate_screen() const { return alt_screen_; }
  int rows() const { return rows_; }
  int cols() const { return cols_; }

  // Changes the terminal's size; the program gets SIGWINCH.
  void resize(int rows, int cols);
  // Sends a signal to the program (not to the job-control shell).
  void kill(int sig);
  pid_t pid() const { return program_pid_; }

  // Reads output until the program ends; nullopt when it is still running after `timeout`.
  std::optional<ExitStatus> wait_exit(Millis timeout = kDefaultWait);

  // Everything the program wrote so far, and how many bytes that is.
  const std::string& output() const { return output_; }
  std::size_t output_bytes() const { return output_.size(); }

 private:
  // Reads what is there, waiting up to `timeout` for the first byte. False once the
  // program's side is closed and nothing was read.
  bool read_some(Millis timeout);
  // Whether the program sleeps in a wait for input without a time-out; nullopt when this
  // system does not show what a process waits in.
  std::optional<bool> blocked_for_input() const;
  void reap(bool block);

  int master_ = -1;
  pid_t pid_ = -1;          // the child this process waits for
  pid_t program_pid_ = -1;  // the program itself; the same unless under job control
  std::optional<ExitStatus> exit_;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  int rows_;
  int cols_;
  int cursor_row_ = 0;
  int cursor_col_ = 0;
  bool cursor_visible_ = true;
  bool alt_screen_ = false;
  std::string output_;

  friend struct VtermCallbacks;
};

// A program run with standard input from /dev/null and its output captured: no terminal.
struct PlainRun {
  ExitStatus status;
  std::string out;
  std::string err;
};
PlainRun run_without_terminal(const std::string& program, const std::vector<std::string>& args,
                              const std::map<std::string, std::optional<std::string>>& env = {},
                              Millis timeout = kDefaultWait);

}  // namespace qv::e2e
