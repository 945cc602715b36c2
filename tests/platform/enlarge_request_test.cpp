// The request to enlarge a small terminal: the whole of it on whatever room there is.
#include "platform/enlarge_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::platform {
namespace {

// As room shrinks the wording gets shorter before any word is split. At 20 columns the full
// sentence needs four lines, so with three rows the shorter one is used; 10 columns lose the
// present size, and 3 columns split "80x25". A single cell holds just "8", and a size of zero or
// less gives no lines.
TEST(EnlargeRequest, TheFullestWordingThatFitsWhole) {
  using Lines = std::vector<std::string>;
  const struct {
    int cols, rows;
    Lines lines;
  } cases[] = {
      {70, 20, {"Please enlarge the terminal to at least 80 x 25 (now 70 x 20)."}},
      {20, 5, {"Please enlarge the", "terminal to at least", "80 x 25", "(now 20 x 5)."}},
      {20, 3, {"Please enlarge to", "80 x 25", "(now 20 x 3)."}},
      {10, 3, {"Enlarge to", "80 x 25."}},
      {7, 2, {"Enlarge", "80x25"}},
      {5, 2, {"80x25"}},
      {3, 2, {"80x", "25"}},
      {2, 3, {"80", "x2", "5"}},
      {1, 1, {"8"}},
      {0, 0, {}},
      {-3, 4, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.cols) + " x " + std::to_string(c.rows));
    EXPECT_EQ(enlarge_request_lines(c.cols, c.rows), c.lines);
  }
}

TEST(EnlargeRequest, NoLineIsWiderThanTheTerminalNorAreThereMoreLinesThanRows) {
  for (int cols = 1; cols <= 90; ++cols) {
    // The sweep runs past 80 x 25, so sizes that need no enlarging must still give lines that fit.
    for (int rows = 1; rows <= 30; ++rows) {
      const auto lines = enlarge_request_lines(cols, rows);
      ASSERT_FALSE(lines.empty());
      ASSERT_LE(lines.size(), static_cast<std::size_t>(rows));
      for (const auto& line : lines) ASSERT_LE(line.size(), static_cast<std::size_t>(cols));
    }
  }
}

}  // namespace
}  // namespace qv::platform
