// The progress bar a long run draws on the error stream.
#include "batch/progress.h"

namespace qv::batch {

namespace {

// A small input is done before a bar would be worth reading.
constexpr long kProgressAfterRows = 5000;
constexpr int kBarWidth = 30;

}  // namespace

void Progress::update(long rows, std::uint64_t bytes) {
  if (!enabled_ || rows < kProgressAfterRows) return;
  const auto now = std::chrono::steady_clock::now();
  if (shown_ && now - last_ < std::chrono::milliseconds(100)) return;
  last_ = now;
  shown_ = true;
  if (total_ == 0) {
    std::fprintf(err_, "\r%ld loans", rows);
  } else {
    const int percent = static_cast<int>(bytes >= total_ ? 100 : bytes * 100 / total_);
    const int filled = percent * kBarWidth / 100;
    std::fprintf(err_, "\r[%.*s%*s] %3d%%  %ld loans", filled, "##############################",
                 kBarWidth - filled, "", percent, rows);
  }
  std::fflush(err_);
}

void Progress::clear() {
  if (!shown_) return;
  std::fputs("\r\033[K", err_);
  std::fflush(err_);
  shown_ = false;
}

}  // namespace qv::batch
