// Test support for the fault tests: work in a child process, a tiny file system of its own.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "support/scoped_env.h"

namespace qv::testing {

// What a child process made of its checks: `failure` empty when all was well, `skipped` the
// reason when the child could not set up what its checks need.
struct ChildResult {
  std::string failure;
  std::string skipped;
};

// The status a child ends with after skip_child(), as automake's test harness counts skips.
inline constexpr int kChildSkipped = 77;

// Sends `text` down the pipe to the parent, whole.
inline void send_to_parent(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
}

inline int& child_pipe() {
  static int fd = -1;
  return fd;
}

// In a child of in_child() only: ends the child at once, its checks skipped for `why`.
[[noreturn]] inline void skip_child(const std::string& why) {
  send_to_parent(child_pipe(), why);
  _exit(kChildSkipped);
}

// Runs `body` in a forked child; the failure is what `body` returned ("" when all was well)
// or how the child died. Faults that change the whole process (limits, mounts) stay in the
// child.
inline ChildResult in_child(const std::function<std::string()>& body) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {"pipe failed", ""};
  const pid_t child = fork();
  if (child < 0) return {"fork failed", ""};
  if (child == 0) {
    close(pipe_fds[0]);
    child_pipe() = pipe_fds[1];
    send_to_parent(pipe_fds[1], body());
    _exit(0);
  }
  close(pipe_fds[1]);
  std::string said;
  char block[512];
  for (ssize_t n; (n = read(pipe_fds[0], block, sizeof block)) > 0;) said.append(block, n);
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFSIGNALED(status))
    return {"the child died of signal " + std::to_string(WTERMSIG(status)), ""};
  if (WIFEXITED(status) && WEXITSTATUS(status) == kChildSkipped) return {"", said};
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return {"the child ended with status " + std::to_string(WEXITSTATUS(status)) + " " + said, ""};
  return {said, ""};
}

// In a child process only: mounts a file system of `bytes` bytes at the new folder `path`,
// in a mount namespace of the child's own. "" when mounted, else why not.
inline std::string mount_small_disk(const std::filesystem::path& path, std::size_t bytes) {
  if (unshare(CLONE_NEWNS) != 0)
    return std::string("no mount namespace of its own: ") + std::strerror(errno);
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("mounts cannot be made private: ") + std::strerror(errno);
  std::error_code ignored;
  std::filesystem::create_directories(path, ignored);
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) != 0)
    return std::string("no small file system: ") + std::strerror(errno);
  return "";
}

// Fills the file system that holds `path` by writing that file until not one more byte fits.
inline bool fill_disk(const std::filesystem::path& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  static const char block[4096] = {};
  for (std::size_t size = sizeof block; size > 0;) {
    if (write(fd, block, size) >= 0) continue;
    if (errno != ENOSPC) break;
    size /= 2;
  }
  const bool full = errno == ENOSPC;
  close(fd);
  return full;
}

}  // namespace qv::testing
