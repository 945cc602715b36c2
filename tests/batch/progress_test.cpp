// The progress bar on the error stream: when it is drawn, what it shows, and its removal.
#include "batch/progress.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace qv::batch {
namespace {

// What `draw` writes on a stream given to it.
std::string written(const std::function<void(std::FILE*)>& draw) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* err = open_memstream(&text, &size);
  draw(err);
  std::fclose(err);
  std::string out(text, size);
  std::free(text);
  return out;
}

TEST(BatchProgress, DrawsABarOnceTheRunIsLarge) {
  const std::string half =
      "\r[" + std::string(15, '#') + std::string(15, ' ') + "]  50%  6000 loans";
  const std::string full = "\r[" + std::string(30, '#') + "] 100%  7000 loans";
  const std::string off = "\r\033[K";
  const struct {
    const char* name;
    bool enabled;
    std::uint64_t total;
    long rows;
    std::uint64_t bytes;
    std::string want;
  } cases[] = {
      {"not asked for", false, 1000, 6000, 500, ""},
      {"a small run", true, 1000, 4999, 500, ""},
      {"half the input", true, 1000, 6000, 500, half + off},
      {"past the size given", true, 1000, 7000, 1500, full + off},
      {"size unknown", true, 0, 6000, 500, "\r6000 loans" + off},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(written([&](std::FILE* err) {
                Progress progress(err, c.enabled, c.total);
                progress.update(c.rows, c.bytes);
              }),
              c.want);
  }
}

// A message written after clear() has the line to itself, and the bar comes back after it.
TEST(BatchProgress, ClearTakesTheBarOffItsLine) {
  EXPECT_EQ(written([](std::FILE* err) {
              Progress progress(err, true, 0);
              progress.clear();
              progress.update(5000, 0);
              progress.clear();
              std::fputs("t.csv:2: refused\n", err);
              progress.clear();
              progress.update(5001, 0);
            }),
            "\r5000 loans\r\033[Kt.csv:2: refused\n\r5001 loans\r\033[K");
}

}  // namespace
}  // namespace qv::batch
