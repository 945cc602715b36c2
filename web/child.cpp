// Starting a session's program: a socket pair, resource limits, then the real program.
#include "web/child.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/web_link.h"

extern char** environ;

namespace qv::web {

namespace {

constexpr int kChildLinkFd = 3;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kLimitAddressSpace = false;  // the sanitizer reserves terabytes of it
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kLimitAddressSpace = false;
#else
constexpr bool kLimitAddressSpace = true;
#endif
#else
constexpr bool kLimitAddressSpace = true;
#endif

// Never above the server's own hard limit, which the program could not be given anyway: asked
// for more, setrlimit would fail and leave no limit at all.
void limit(int resource, unsigned long value) {
  rlimit r{};
  getrlimit(resource, &r);
  rlim_t v = static_cast<rlim_t>(value);
  if (r.rlim_max != RLIM_INFINITY && r.rlim_max < v) v = r.rlim_max;
  r.rlim_cur = r.rlim_max = v;
  setrlimit(resource, &r);
}

// The child's report of what failed before the program ran: which step, and errno.
struct StartReport {
  int step = 0;  // 1: chdir, 2: execve
  int error = 0;
};

void report_and_exit(int fd, int step) {
  const StartReport r{step, errno};
  [[maybe_unused]] const ssize_t n = write(fd, &r, sizeof r);
  _exit(127);
}

}  // namespace

Child start_child(const std::string& program, const std::string& folder, const std::string& printer,
                  const std::string& officer, const ChildLimits& limits, std::string* error) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    if (error) *error = std::string("socketpair: ") + std::strerror(errno);
    return Child{-1, -1, ChildFailure::server, errno};
  }
  // Everything the child needs is made before fork: after it only async-signal-safe calls.
  std::vector<std::string> env_text;
  bool officer_named = false;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "QUORVANT_OFFICER=", 17) == 0) officer_named = true;
    if (std::strncmp(*e, "QUORVANT_WEB_", 13) == 0) continue;  // the token stays here
    if (!printer.empty() && std::strncmp(*e, "QUORVANT_PRINTER=", 17) == 0) continue;
    if (std::strncmp(*e, "QUORVANT_DIR=", 13) == 0) continue;
    env_text.emplace_back(*e);
  }
  env_text.push_back(std::string(platform::kWebLinkVariable) + "=" + std::to_string(kChildLinkFd));
  if (!printer.empty()) env_text.push_back("QUORVANT_PRINTER=" + printer);
  env_text.push_back("QUORVANT_DIR=" + folder);  // the settings every session shares
  // The hand-out names who prepared it: the server's setting for all, else the account's name.
  if (!officer.empty() && !officer_named) env_text.push_back("QUORVANT_OFFICER=" + officer);
  std::vector<char*> env;
  for (std::string& s : env_text) env.push_back(s.data());
  env.push_back(nullptr);
  std::string program_copy = program;
  char* argv[] = {program_copy.data(), nullptr};

  // Closed by a successful exec; what failed before it comes through here.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    if (error) *error = std::string("pipe: ") + std::strerror(errno);
    close(fds[0]);
    close(fds[1]);
    return Child{-1, -1, ChildFailure::server, errno};
  }
  const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  // Signals wait until the child has its own handlers: the server's, run in the child, would
  // report a signal meant for the child to the server through the pipe they share.
  sigset_t all, saved;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &saved);
  const pid_t pid = fork();
  if (pid != 0) pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  if (pid < 0) {
    const int fork_error = errno;
    if (null_fd >= 0) close(null_fd);
    if (error) *error = std::string("fork: ") + std::strerror(fork_error);
    close(fds[0]);
    close(fds[1]);
    close(report[0]);
    close(report[1]);
    return Child{-1, -1, ChildFailure::server, fork_error};
  }
  if (pid == 0) {
    // The report's end goes above the link's number first, so that neither takes the other's.
    const int report_fd = fcntl(report[1], F_DUPFD_CLOEXEC, kChildLinkFd + 1);
    if (report_fd < 0) _exit(127);
    if (null_fd >= 0) {
      dup2(null_fd, STDIN_FILENO);
      dup2(null_fd, STDOUT_FILENO);
    }
    // The child's end moves to its fixed number without close-on-exec.
    if (fds[1] == kChildLinkFd) {
      if (fcntl(kChildLinkFd, F_SETFD, 0) != 0) _exit(127);
    } else if (dup2(fds[1], kChildLinkFd) < 0) {
      _exit(127);
    }
    // Nothing of the server's (its listening socket, other sessions' sockets) stays open.
    constexpr int kReportFd = kChildLinkFd + 1;
    if (report_fd != kReportFd && dup3(report_fd, kReportFd, O_CLOEXEC) < 0) _exit(127);
    close_range(kReportFd + 1, ~0u, 0);
    for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    setpgid(0, 0);  // its own group: a terminal's Ctrl+C reaches the server only
    if (kLimitAddressSpace) limit(RLIMIT_AS, limits.memory_bytes);
    limit(RLIMIT_CPU, limits.cpu_seconds);
    limit(RLIMIT_NOFILE, limits.open_files);
    limit(RLIMIT_FSIZE, limits.file_bytes);
    limit(RLIMIT_CORE, 0);
    if (chdir(folder.c_str()) != 0) report_and_exit(kReportFd, 1);
    execve(argv[0], argv, env.data());
    report_and_exit(kReportFd, 2);
  }
  if (null_fd >= 0) close(null_fd);
  close(fds[1]);
  close(report[1]);
  StartReport r;
  ssize_t n;
  while ((n = read(report[0], &r, sizeof r)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (n <= 0) return Child{pid, fds[0]};
  // It never ran: collected here, so that no session waits for its end.
  close(fds[0]);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (error)
    *error = std::string(r.step == 1 ? "chdir " + folder : "exec " + program) + ": " +
             std::strerror(r.error);
  return Child{-1, -1, r.step == 1 ? ChildFailure::folder : ChildFailure::program, r.error};
}

}  // namespace qv::web
