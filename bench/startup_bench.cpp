// Start-up time of the whole program beside what no program can beat: from starting the
// process to the first complete entry screen in a pseudo-terminal, against a process that
// only writes the same screen bytes through the same kind of terminal; and `quorvant
// --version` against /bin/true. Prints the figures and their ratios; passes or fails nothing.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/pty_session.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// The entry screen is complete when its last figure is drawn and the cursor waits in the
// client name field.
bool entry_screen_complete(const qv::e2e::PtySession& s) {
  const auto cursor = s.cursor();
  return cursor.row == 5 && cursor.col == 29 && s.row_text(22).find("0.00") != std::string::npos &&
         s.row_text(2).find("Tidewater") != std::string::npos;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Milliseconds from starting `program` in a new pseudo-terminal to the complete entry screen;
// negative when it never came. With `output`, what the program wrote by then.
double to_entry_screen(const std::string& program, const std::vector<std::string>& args,
                       const qv::e2e::SessionOptions& options, std::string* output = nullptr) {
  const auto start = Clock::now();
  qv::e2e::PtySession s(program, args, options);
  if (!s.wait_until([&] { return entry_screen_complete(s); })) {
    std::fprintf(stderr, "%s: no entry screen\n%s", program.c_str(), s.screen_text().c_str());
    return -1;
  }
  const double ms = ms_since(start);
  if (output) *output = s.output();
  return ms;
}

// Milliseconds to run `argv` to its end, its output thrown away.
double run_to_end(const std::vector<const char*>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid;
  std::vector<char*> args;
  for (const char* a : argv) args.push_back(const_cast<char*>(a));
  args.push_back(nullptr);
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  const double ms = ms_since(start);
  posix_spawn_file_actions_destroy(&actions);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

struct Figures {
  std::vector<double> ms;
  double median() {
    std::sort(ms.begin(), ms.end());
    return ms.empty() ? 0 : ms[ms.size() / 2];
  }
  double min() { return *std::min_element(ms.begin(), ms.end()); }
};

void report(const char* what, Figures& program, const char* baseline_name, Figures& baseline) {
  const double p = program.median(), b = baseline.median();
  std::printf(
      "%-34s median %7.3f ms (min %7.3f)   %-22s median %7.3f ms (min %7.3f)   "
      "ratio %.2f (target at most 2)\n",
      what, p, program.min(), baseline_name, b, baseline.min(), b > 0 ? p / b : 0);
}

}  // namespace

// quorvant_bench_startup [RUNS [PROGRAM...]]: RUNS rounds (50 by default), each starting every
// program (the one built beside this benchmark by default) and the baselines once.
int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  std::vector<std::string> programs(argv + std::min(argc, 2), argv + argc);
  if (programs.empty()) programs.push_back(QV_PROGRAM_BINARY);
  std::string pattern = (fs::temp_directory_path() / "qv-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path folder = pattern;
  fs::copy_file(QV_SCREEN_FILE, folder / "QUORVANT.SCN");

  qv::e2e::SessionOptions options;
  options.term = "xterm-256color";
  options.working_dir = folder.string();

  // The bytes the program writes up to its complete entry screen, for the baseline to write.
  std::string screen;
  if (to_entry_screen(programs[0], {}, options, &screen) < 0) return 1;
  const fs::path bytes = folder / "screen.bytes";
  std::ofstream(bytes, std::ios::binary) << screen;

  // Turn about, so that every program and baseline meets the same state of the machine.
  std::vector<Figures> entry(programs.size()), version(programs.size());
  Figures writer, truth;
  for (int i = 0; i < runs; ++i) {
    for (std::size_t p = 0; p < programs.size(); ++p) {
      const double e = to_entry_screen(programs[p], {}, options);
      const double v = run_to_end({programs[p].c_str(), "--version"});
      if (e < 0 || v < 0) return 1;
      entry[p].ms.push_back(e);
      version[p].ms.push_back(v);
    }
    const double w = to_entry_screen(QV_WRITER_BINARY, {bytes.string()}, options);
    const double t = run_to_end({"/bin/true", "--version"});
    if (w < 0 || t < 0) return 1;
    writer.ms.push_back(w);
    truth.ms.push_back(t);
  }
  fs::remove_all(folder);

  std::printf("start-up, %d runs each, %zu screen bytes\n", runs, screen.size());
  for (std::size_t p = 0; p < programs.size(); ++p) {
    if (programs.size() > 1) std::printf("%s\n", programs[p].c_str());
    report("to the complete entry screen", entry[p], "writing its bytes", writer);
    report("quorvant --version", version[p], "/bin/true", truth);
  }
  return 0;
}
