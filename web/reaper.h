// The sessions' programs still running: reaped as they end, the folders they leave then removed.
#pragma once

#include <sys/types.h>

#include <map>
#include <set>
#include <string>

namespace qv::web {

class Children {
 public:
  void add(pid_t pid) { running_.insert(pid); }
  bool running(pid_t pid) const { return running_.count(pid) != 0; }
  // Removes `folder` again once `pid` has gone: a report the program was still writing when
  // its session ended may land there after the session removed it.
  void remove_when_gone(pid_t pid, std::string folder) { folders_[pid] = std::move(folder); }
  // Collects every program that has ended, without waiting for the rest.
  void reap();
  // Asks every program to end; those that do not within a few seconds are made to.
  void end_all();

 private:
  std::set<pid_t> running_;
  std::map<pid_t, std::string> folders_;
};

}  // namespace qv::web
