// The progress bar a long run draws on the error stream.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace qv::batch {

// A bar on the error stream while a large input is analysed, redrawn ten times a second; with
// the input's size unknown, a count of the loans instead.
class Progress {
 public:
  Progress(std::FILE* err, bool enabled, std::uint64_t total)
      : err_(err), enabled_(enabled), total_(total) {}
  ~Progress() { clear(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // `rows` read so far, `bytes` of the input consumed.
  void update(long rows, std::uint64_t bytes);
  // Takes the bar off its line, so that a message can be written there.
  void clear();

 private:
  std::FILE* err_;
  bool enabled_;
  std::uint64_t total_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace qv::batch
