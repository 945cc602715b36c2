// A program in a pseudo-terminal, its output fed into libvterm.
#include "e2e/pty_session.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "platform/cp437.h"

namespace qv::e2e {

namespace {

using Clock = std::chrono::steady_clock;

Millis left_until(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
  return left.count() > 0 ? left : Millis(0);
}

ExitStatus status_from(int wstatus) {
  ExitStatus s;
  if (WIFEXITED(wstatus)) {
    s.exited = true;
    s.code = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    s.signalled = true;
    s.signal = WTERMSIG(wstatus);
  }
  return s;
}

// In the child, before exec: only async-signal-safe calls would be strictly right after a
// fork in a threaded program, but the tests are single-threaded.
void apply_env(const std::map<std::string, std::optional<std::string>>& env) {
  for (const auto& [name, value] : env) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
}

// Ends this process the way `wstatus` says the job ended.
[[noreturn]] void end_like(int wstatus) {
  if (WIFSIGNALED(wstatus)) {
    signal(WTERMSIG(wstatus), SIG_DFL);
    ::kill(getpid(), WTERMSIG(wstatus));
  }
  _exit(WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 125);
}

// The job-control shell: the program in its own foreground process group; when it stops,
// the terminal comes back here until a line "fg" is typed.
[[noreturn]] void job_shell(pid_t job) {
  signal(SIGTTOU, SIG_IGN);
  setpgid(job, job);
  tcsetpgrp(STDIN_FILENO, job);
  for (;;) {
    int wstatus = 0;
    if (waitpid(job, &wstatus, WUNTRACED) < 0) _exit(124);
    if (!WIFSTOPPED(wstatus)) end_like(wstatus);
    tcsetpgrp(STDIN_FILENO, getpgrp());
    std::string line;
    char c = 0;
    for (;;) {
      if (::read(STDIN_FILENO, &c, 1) != 1) _exit(123);
      if (c != '\n' && c != '\r') {
        line.push_back(c);
      } else if (line == "fg") {
        break;
      } else {
        line.clear();
      }
    }
    tcsetpgrp(STDIN_FILENO, job);
    ::kill(-job, SIGCONT);
  }
}

[[noreturn]] void exec_program(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  _exit(127);
}

Colour colour_of(const VTermScreen* screen, VTermColor c, bool foreground) {
  Colour out;
  out.is_default = foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c);
  if (VTERM_COLOR_IS_INDEXED(&c)) out.index = c.indexed.idx;
  vterm_screen_convert_color_to_rgb(screen, &c);
  out.r = c.rgb.red;
  out.g = c.rgb.green;
  out.b = c.rgb.blue;
  return out;
}

}  // namespace

struct VtermCallbacks {
  static int movecursor(VTermPos pos, VTermPos, int, void* user) {
    auto* s = static_cast<PtySession*>(user);
    s->cursor_row_ = pos.row;
    s->cursor_col_ = pos.col;
    return 1;
  }
  static int settermprop(VTermProp prop, VTermValue* val, void* user) {
    auto* s = static_cast<PtySession*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) s->cursor_visible_ = val->boolean != 0;
    if (prop == VTERM_PROP_ALTSCREEN) s->alt_screen_ = val->boolean != 0;
    return 1;
  }
  // The emulator's answers (to device attribute queries and the like) go back to the program.
  static void output(const char* bytes, size_t len, void* user) {
    auto* s = static_cast<PtySession*>(user);
    while (len > 0) {
      const ssize_t w = ::write(s->master_, bytes, len);
      if (w <= 0) return;
      bytes += w;
      len -= static_cast<size_t>(w);
    }
  }
};

namespace {
const VTermScreenCallbacks kScreenCallbacks = {
    nullptr,                      // damage
    nullptr,                      // moverect
    VtermCallbacks::movecursor,   // movecursor
    VtermCallbacks::settermprop,  // settermprop
    nullptr,                      // bell
    nullptr,                      // resize
    nullptr,                      // sb_pushline
    nullptr,                      // sb_popline
};
}  // namespace

PtySession::PtySession(const std::string& program, const std::vector<std::string>& args,
                       SessionOptions options)
    : rows_(options.rows), cols_(options.cols) {
  std::map<std::string, std::optional<std::string>> env = {
      {"LC_ALL", "C.UTF-8"}, {"NO_COLOR", std::nullopt}, {"ESCDELAY", std::nullopt}};
  env["TERM"] = options.term;
  for (const auto& [k, v] : options.env) env[k] = v;

  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows_);
  ws.ws_col = static_cast<unsigned short>(cols_);
  int pid_pipe[2] = {-1, -1};
  if (options.job_control && pipe2(pid_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_ = forkpty(&master_, nullptr, nullptr, &ws);
  if (pid_ < 0) throw std::runtime_error(std::string("forkpty: ") + std::strerror(errno));
  if (pid_ == 0) {
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);  // the signal tests would leave core files behind
    apply_env(env);
    if (!options.working_dir.empty() && chdir(options.working_dir.c_str()) != 0) _exit(126);
    if (options.job_control) {
      const pid_t job = fork();
      if (job == 0) {
        setpgid(0, 0);
        signal(SIGTTOU, SIG_IGN);
        tcsetpgrp(STDIN_FILENO, getpid());
        signal(SIGTTOU, SIG_DFL);
        exec_program(program, args);
      }
      const ssize_t w = ::write(pid_pipe[1], &job, sizeof job);
      (void)w;
      job_shell(job);
    }
    exec_program(program, args);
  }
  program_pid_ = pid_;
  if (options.job_control) {
    close(pid_pipe[1]);
    pid_t job = -1;
    if (::read(pid_pipe[0], &job, sizeof job) == sizeof job) program_pid_ = job;
    close(pid_pipe[0]);
  }
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);

  vt_ = vterm_new(rows_, cols_);
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, VtermCallbacks::output, this);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_set_callbacks(screen_, &kScreenCallbacks, this);
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_reset(screen_, 1);
}

PtySession::~PtySession() {
  if (!exit_ && pid_ > 0) {
    ::kill(program_pid_, SIGKILL);
    if (program_pid_ != pid_) ::kill(pid_, SIGKILL);
    reap(true);
  }
  if (master_ >= 0) close(master_);
  if (vt_ != nullptr) vterm_free(vt_);
}

void PtySession::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t w = ::write(master_, bytes.data(), bytes.size());
    if (w < 0) {
      if (errno == EAGAIN || errno == EINTR) {
        read_some(Millis(1));  // let the program drain its input
        continue;
      }
      throw std::runtime_error(std::string("writing to the terminal: ") + std::strerror(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(w));
  }
}

bool PtySession::read_some(Millis timeout) {
  pollfd p{master_, POLLIN, 0};
  const int n = poll(&p, 1, static_cast<int>(timeout.count()));
  if (n <= 0) return n == 0 || errno == EINTR;
  bool got = false;
  char buf[4096];
  for (;;) {
    const ssize_t r = ::read(master_, buf, sizeof buf);
    if (r > 0) {
      output_.append(buf, static_cast<std::size_t>(r));
      vterm_input_write(vt_, buf, static_cast<std::size_t>(r));
      got = true;
      continue;
    }
    if (r < 0 && (errno == EAGAIN || errno == EINTR)) break;
    // EIO or end of file: the program's side is closed.
    vterm_screen_flush_damage(screen_);
    if (!got) {
      reap(false);
      return false;
    }
    break;
  }
  vterm_screen_flush_damage(screen_);
  return true;
}

void PtySession::reap(bool block) {
  if (exit_ || pid_ <= 0) return;
  int wstatus = 0;
  const pid_t r = waitpid(pid_, &wstatus, block ? 0 : WNOHANG);
  if (r == pid_) exit_ = status_from(wstatus);
}

bool PtySession::wait_until(const std::function<bool()>& done, Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    const Millis left = left_until(deadline);
    if (left.count() == 0) return false;
    if (!read_some(std::min(left, Millis(50)))) {
      // Nothing more will come; give the last look a chance.
      std::this_thread::sleep_for(Millis(5));
      if (done()) return true;
      if (exit_) return false;
    }
  }
}

bool PtySession::wait_for_text(int row, std::string_view text, Millis timeout) {
  return wait_until([&] { return row_text(row).find(text) != std::string::npos; }, timeout);
}

bool PtySession::wait_for_text(std::string_view text, Millis timeout) {
  return wait_until([&] { return screen_text().find(text) != std::string::npos; }, timeout);
}

void PtySession::settle(Millis quiet, Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  while (left_until(deadline).count() > 0) {
    const std::size_t before = output_.size();
    if (!read_some(quiet)) return;
    if (output_.size() == before) return;
  }
}

std::optional<bool> PtySession::blocked_for_input() const {
  const std::string proc = "/proc/" + std::to_string(program_pid_);
  std::ifstream stat(proc + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return std::nullopt;
  if (line[close + 2] != 'S') return false;  // running, stopped, or gone
  // A sleeping process's call, by number, then its arguments in hex: the third is poll's
  // time-out (an int, -1 for none) or the address of ppoll's (0 for none).
  std::ifstream call(proc + "/syscall");
  std::string number, arg[3];
  if (!(call >> number)) return std::nullopt;
  if (number == "running") return false;
  if (!(call >> arg[0] >> arg[1] >> arg[2])) return std::nullopt;
  const long nr = std::strtol(number.c_str(), nullptr, 10);
  const unsigned long long wait = std::strtoull(arg[2].c_str(), nullptr, 16);
  // A poll for a second or more is a wait for a key too, one that also ends by itself (the
  // results screen's line of where a report went); a shorter one is the escape delay.
  constexpr long long kKeyWaitMs = 1000;
#ifdef SYS_poll
  if (nr == SYS_poll) {
    const auto timeout = static_cast<int>(wait & 0xffffffffULL);
    return timeout == -1 || timeout >= kKeyWaitMs;
  }
#endif
  if (nr == SYS_ppoll) return wait == 0;
  return false;
}

bool PtySession::wait_idle(Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const std::optional<bool> blocked = blocked_for_input();
    if (!blocked) {
      reap(false);
      if (exit_) return false;
      // This system does not say what a process waits in: a long quiet spell has to do.
      settle(Millis(1000), left_until(deadline));
      return !exit_;
    }
    if (*blocked) {
      // What it wrote before it went to sleep is all there to read now; if it is still asleep
      // afterwards, nothing came in between.
      for (;;) {
        const std::size_t before = output_.size();
        if (!read_some(Millis(0)) || output_.size() == before) break;
      }
      if (blocked_for_input().value_or(false)) return true;
    }
    const Millis left = left_until(deadline);
    if (left.count() == 0) return false;
    if (!read_some(std::min(left, Millis(10)))) {
      reap(false);
      if (exit_) return false;
    }
  }
}

bool PtySession::wait_input_taken(Millis timeout) {
  // The program's side is opened for a moment only: while it is open here, the end of the
  // program would not show as the end of its output. Bytes written here reach that side a
  // little later, by way of a kernel worker, and until they do they are not counted; a poll
  // of that side waits for them to arrive.
  const auto unread = [&]() -> int {
    const char* name = ptsname(master_);
    const int fd = name == nullptr ? -1 : ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, 0);
    int n = -1;
    if (ioctl(fd, FIONREAD, &n) != 0) n = -1;
    close(fd);
    return n;
  };
  // Read, and done with: the program is back in its wait for the next key.
  return wait_until([&] { return unread() == 0 && blocked_for_input().value_or(true); }, timeout);
}

std::string PtySession::text_at(int row, int col, int len) const {
  std::string t;
  for (int c = col; c < col + len; ++c) t += cell(row, c).glyph;
  return t;
}

std::string PtySession::row_text(int row) const {
  std::string out;
  for (int c = 1; c <= cols_; ++c) out += cell(row, c).glyph;
  return out;
}

std::string PtySession::screen_text() const {
  std::string out;
  for (int r = 1; r <= rows_; ++r) out += row_text(r) + "\n";
  return out;
}

Cell PtySession::cell(int row, int col) const {
  VTermScreenCell c{};
  Cell out;
  if (vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &c) == 0) {
    out.glyph.assign(1, ' ');
    return out;
  }
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i] != 0; ++i)
    platform::append_utf8(out.glyph, static_cast<char32_t>(c.chars[i]));
  if (out.glyph.empty()) out.glyph.assign(1, ' ');  // not = " ": GCC 12's -Wrestrict at -O3
  out.fg = colour_of(screen_, c.fg, true);
  out.bg = colour_of(screen_, c.bg, false);
  out.bold = c.attrs.bold != 0;
  out.underline = c.attrs.underline != 0;
  out.blink = c.attrs.blink != 0;
  out.reverse = c.attrs.reverse != 0;
  return out;
}

Cursor PtySession::cursor() const {
  return {cursor_row_ + 1, cursor_col_ + 1, cursor_visible_};
}

void PtySession::resize(int rows, int cols) {
  rows_ = rows;
  cols_ = cols;
  vterm_set_size(vt_, rows, cols);
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  ioctl(master_, TIOCSWINSZ, &ws);  // the kernel sends SIGWINCH to the program
}

void PtySession::kill(int sig) {
  ::kill(program_pid_, sig);
}

std::optional<ExitStatus> PtySession::wait_exit(Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    reap(false);
    if (exit_) {
      for (;;) {  // what it wrote last is still to be read
        const std::size_t before = output_.size();
        if (!read_some(Millis(0)) || output_.size() == before) break;
      }
      return exit_;
    }
    const Millis left = left_until(deadline);
    if (left.count() == 0) return std::nullopt;
    if (!read_some(std::min(left, Millis(20)))) std::this_thread::sleep_for(Millis(5));
  }
}

PlainRun run_without_terminal(const std::string& program, const std::vector<std::string>& args,
                              const std::map<std::string, std::optional<std::string>>& env,
                              Millis timeout) {
  int out_pipe[2];
  int err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    const int null_in = open("/dev/null", O_RDONLY);
    dup2(null_in, STDIN_FILENO);
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    close(out_pipe[0]);
    close(err_pipe[0]);
    setsid();  // no controlling terminal either
    apply_env(env);
    exec_program(program, args);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  PlainRun run;
  const auto deadline = Clock::now() + timeout;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_fds = 2;
  while (open_fds > 0 && left_until(deadline).count() > 0) {
    if (poll(fds, 2, static_cast<int>(left_until(deadline).count())) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      if (r > 0) {
        (i == 0 ? run.out : run.err).append(buf, static_cast<std::size_t>(r));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (const pollfd& p : fds)
    if (p.fd >= 0) close(p.fd);
  int wstatus = 0;
  if (open_fds > 0) ::kill(pid, SIGKILL);
  waitpid(pid, &wstatus, 0);
  run.status = status_from(wstatus);
  return run;
}

}  // namespace qv::e2e
