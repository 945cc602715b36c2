// Start-up time of the whole program in a pseudo-terminal: from starting the process to the
// first complete entry screen. Prints the figures; it passes or fails nothing.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/pty_session.h"

namespace {

using Clock = std::chrono::steady_clock;

// The entry screen is complete when its last figure is drawn and the cursor waits in the
// client name field.
bool entry_screen_complete(const qv::e2e::PtySession& s) {
  const auto cursor = s.cursor();
  return cursor.row == 5 && cursor.col == 29 && s.row_text(22).find("0.00") != std::string::npos &&
         s.row_text(2).find("Tidewater") != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  std::string pattern = (std::filesystem::temp_directory_path() / "qv-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const std::filesystem::path folder = pattern;
  std::filesystem::copy_file(QV_SCREEN_FILE, folder / "QUORVANT.SCN");

  qv::e2e::SessionOptions options;
  options.term = "xterm-256color";
  options.working_dir = folder.string();

  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    qv::e2e::PtySession s(QV_PROGRAM_BINARY, {}, options);
    if (!s.wait_until([&] { return entry_screen_complete(s); })) {
      std::fprintf(stderr, "run %d: no entry screen\n%s", i + 1, s.screen_text().c_str());
      return 1;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    s.send("\x1b");
    s.wait_for_text("Are you sure");
    s.send("y");
    s.wait_exit();
  }
  std::filesystem::remove_all(folder);

  std::sort(ms.begin(), ms.end());
  std::printf(
      "start-up to the first complete entry screen, %d runs: min %.2f ms, median %.2f ms, "
      "max %.2f ms\n",
      runs, ms.front(), ms[ms.size() / 2], ms.back());
  return 0;
}
