// Collects the sessions' programs as they end, and ends the rest when the server stops.
#include "web/reaper.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

namespace qv::web {

// One call may find several programs ended, so this loops until waitpid gives 0 (the rest still
// run) or a negative value (no child left to wait for). A pid's entries are dropped here, since
// the system may give the number to a later program.
void Children::reap() {
  int status = 0;
  pid_t pid;
  while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
    running_.erase(pid);
    if (const auto it = folders_.find(pid); it != folders_.end()) {
      std::error_code ignored;
      std::filesystem::remove_all(it->second, ignored);
      folders_.erase(it);
    }
    if (const auto it = on_exit_.find(pid); it != on_exit_.end()) {
      // Moved out and erased before the call, so the callback may change the map.
      const std::function<void(int)> told = std::move(it->second);
      on_exit_.erase(it);
      told(status);
    }
  }
}

void Children::end_all() {
  // Dropped first, since reap() below would call them.
  on_exit_.clear();
  for (pid_t pid : running_) kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (!running_.empty() && std::chrono::steady_clock::now() < deadline) {
    reap();
    if (!running_.empty()) usleep(10000);
  }
  for (pid_t pid : running_) kill(pid, SIGKILL);
  while (!running_.empty()) {
    const pid_t pid = waitpid(-1, nullptr, 0);
    if (pid < 0) break;
    running_.erase(pid);
  }
}

}  // namespace qv::web
