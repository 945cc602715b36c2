// quorvant-screens view: the screens a file holds, write errors, and colours only for a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// status stays -1 unless the command exits normally, so a test expecting 0 or 2 can't mistake a
// signal death of the shell for a result.
struct ToolRun {
  int status = -1;
  std::string out, err;
};

// The command through the shell, its standard output and error kept apart.
ToolRun run(const std::string& args, const std::string& out_to = "") {
  // The test cases run as processes side by side: each has files of its own.
  const std::string stem = ::testing::TempDir() + "view-" + std::to_string(getpid());
  const std::string out_file = stem + ".out";
  const std::string err_file = stem + ".err";
  // args goes in unquoted for the shell to split, which is how the case written '' reaches the
  // tool as an empty argument.
  const std::string command = std::string(QV_SCREENS_BINARY) + " " + args + " >" +
                              (out_to.empty() ? out_file : out_to) + " 2>" + err_file;
  ToolRun r;
  const int status = std::system(command.c_str());
  // std::system returns a wait status, not the exit code: on Linux an exit with 2 comes back as
  // 512 until WEXITSTATUS unpacks it.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  auto slurp = [](const std::string& path) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
      char buf[4096];
      for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
      std::fclose(f);
    }
    return text;
  };
  // With out_to set, out stays empty: out_file may still hold the output of an earlier run in this
  // process.
  if (out_to.empty()) r.out = slurp(out_file);
  r.err = slurp(err_file);
  return r;
}

// The tool on a pseudo-terminal, as an officer's terminal runs it; what the terminal received.
std::string on_terminal(const std::vector<std::string>& env) {
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    // A NO_COLOR inherited from whoever runs the tests would spoil the coloured case, so it goes
    // before env is applied.
    unsetenv("NO_COLOR");
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    execl(QV_SCREENS_BINARY, QV_SCREENS_BINARY, "view", QV_SCREEN_FILE, "1", nullptr);
    // Reached only when execl fails; _exit keeps the forked copy from running the test program's
    // exit handlers.
    _exit(127);
  }
  std::string seen;
  char buf[4096];
  // Drained before waitpid, since a child blocked on a full terminal buffer would never exit. On
  // Linux the read ends with an error, not 0, once the child's side closes.
  for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) seen.append(buf, buf + n);
  close(master);
  waitpid(pid, nullptr, 0);
  return seen;
}

TEST(ScreensView, ScreenNumbersOutsideTheFileAreRefused) {
  const ToolRun first = run(std::string("view ") + QV_SCREEN_FILE + " 1");
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.out.find("Mortgage Payment Plan Analysis"), std::string::npos);
  // Numbers out of range are answered with the range, malformed ones are quoted back, and -1 is
  // taken for an option before it can count as a number.
  const struct {
    const char* number;
    const char* says;
  } cases[] = {
      {"0", "(it holds screens 1 to 8)"},
      {"9", "(it holds screens 1 to 8)"},
      {"99", "(it holds screens 1 to 8)"},
      {"65536", "(it holds screens 1 to 8)"},
      {"+1", "no screen '+1'"},
      {"1x", "no screen '1x'"},
      {"''", "no screen ''"},
      {"-1", "unknown option -1"},
  };
  for (const auto& c : cases) {
    const ToolRun r = run(std::string("view ") + QV_SCREEN_FILE + " " + c.number);
    EXPECT_EQ(r.status, 2) << c.number;
    EXPECT_TRUE(r.out.empty()) << c.number;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.number << ": " << r.err;
  }
}

TEST(ScreensView, AFailedWriteIsAnError) {
  // /dev/full opens normally and fails each write with ENOSPC, so the error comes from the tool
  // and not from the shell's redirection.
  const ToolRun r = run(std::string("view ") + QV_SCREEN_FILE + " 1", "/dev/full");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
}

// Escape codes only for a terminal, and not under NO_COLOR.
TEST(ScreensView, ColoursOnlyOnATerminalWithoutNoColor) {
  const ToolRun piped = run(std::string("view ") + QV_SCREEN_FILE + " 1");
  ASSERT_EQ(piped.status, 0);
  EXPECT_EQ(piped.out.find('\x1b'), std::string::npos);
  const std::string coloured = on_terminal({});
  EXPECT_NE(coloured.find("\x1b[0;"), std::string::npos);
  EXPECT_NE(coloured.find("Mortgage Payment Plan Analysis"), std::string::npos);
  const std::string plain = on_terminal({"NO_COLOR=1"});
  EXPECT_NE(plain.find("Mortgage Payment Plan Analysis"), std::string::npos);
  EXPECT_EQ(plain.find('\x1b'), std::string::npos);
  // An empty NO_COLOR counts as unset: colours stay on.
  const std::string empty_setting = on_terminal({"NO_COLOR="});
  EXPECT_NE(empty_setting.find("\x1b[0;"), std::string::npos);
}

}  // namespace
