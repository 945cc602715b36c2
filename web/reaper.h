// The sessions' programs still running: reaped as they end, the folders they leave then removed.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <set>
#include <string>

namespace qv::web {

class Children {
 public:
  // `on_exit`, when given, hears the program's wait status once it has been collected.
  void add(pid_t pid, std::function<void(int status)> on_exit = {}) {
    running_.insert(pid);
    if (on_exit) on_exit_[pid] = std::move(on_exit);
  }
  bool running(pid_t pid) const { return running_.count(pid) != 0; }
  // Removes `folder` again once `pid` has gone: a report the program was still writing when
  // its session ended may land there after the session removed it.
  void remove_when_gone(pid_t pid, std::string folder) { folders_[pid] = std::move(folder); }
  // Collects every program that has ended, without waiting for the rest.
  void reap();
  // Asks every program to end; those that do not within a few seconds are made to. No one
  // hears of these ends: the sessions have gone already.
  void end_all();

 private:
  std::set<pid_t> running_;
  std::map<pid_t, std::string> folders_;
  std::map<pid_t, std::function<void(int)>> on_exit_;
};

}  // namespace qv::web
