// Starting a session's program: a socket pair, resource limits, then the real program.
#include "web/child.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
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

void limit(int resource, unsigned long value) {
  rlimit r{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
  setrlimit(resource, &r);
}

}  // namespace

Child start_child(const std::string& program, const std::string& folder, const std::string& printer,
                  const std::string& officer, const ChildLimits& limits, std::string* error) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    if (error) *error = std::string("socketpair: ") + std::strerror(errno);
    return {};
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

  const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  // Signals wait until the child has its own handlers: the server's, run in the child, would
  // report a signal meant for the child to the server through the pipe they share.
  sigset_t all, saved;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &saved);
  const pid_t pid = fork();
  if (pid != 0) pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  if (pid < 0) {
    if (null_fd >= 0) close(null_fd);
    if (error) *error = std::string("fork: ") + std::strerror(errno);
    close(fds[0]);
    close(fds[1]);
    return {};
  }
  if (pid == 0) {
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
    close_range(kChildLinkFd + 1, ~0u, 0);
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
    if (chdir(folder.c_str()) != 0) _exit(127);
    execve(argv[0], argv, env.data());
    _exit(127);
  }
  if (null_fd >= 0) close(null_fd);
  close(fds[1]);
  return Child{pid, fds[0]};
}

}  // namespace qv::web
