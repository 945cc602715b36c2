// The batch program's output in odd places and under signals: devices, FIFOs, links, and a run
// interrupted part way, which must leave the old output whole and nothing else behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qv::testing::read_file;
using qv::testing::write_file;

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

const char* const kBook =
    "client_name,original_loan_amount,original_term,annual_rate,plan\n"
    "\"Doe, Jane\",100000,360,10,B\n"
    "Roe,100000,360,10,S\n";

// The program itself, started in `folder` with standard input from `stdin_fd` (or /dev/null).
class BatchProcess {
 public:
  // `prepare` runs in the child just before the program starts: limits, users, environment.
  BatchProcess(const fs::path& folder, const std::vector<std::string>& args, int stdin_fd = -1,
               const std::function<void()>& prepare = {}) {
    int err_pipe[2];
    if (pipe2(err_pipe, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(folder.c_str()) != 0) _exit(120);
      // As a shell starts a program in the foreground, whatever this test runner ignores.
      for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ}) signal(sig, SIG_DFL);
      const int in = stdin_fd >= 0 ? stdin_fd : open("/dev/null", O_RDONLY);
      dup2(in, 0);
      const int out = open(".stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(err_pipe[1], 2);
      if (prepare) prepare();
      std::vector<char*> argv{const_cast<char*>(QV_BATCH_BINARY)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(QV_BATCH_BINARY, argv.data());
      _exit(121);
    }
    close(err_pipe[1]);
    err_fd_ = err_pipe[0];
  }
  ~BatchProcess() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (err_fd_ >= 0) close(err_fd_);
  }
  pid_t pid() const { return pid_; }
  // Waits for the end and collects standard error; the wait status.
  int wait() {
    char block[512];
    for (ssize_t n; (n = read(err_fd_, block, sizeof block)) > 0;) err_.append(block, n);
    int status = 0;
    waitpid(pid_, &status, 0);
    reaped_ = true;
    return status;
  }
  const std::string& err() const { return err_; }

 private:
  pid_t pid_ = -1;
  int err_fd_ = -1;
  bool reaped_ = false;
  std::string err_;
};

class BatchOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "batch-out-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    write_file(dir_ / "book.csv", kBook);
    // What the rows are when written to standard output, the way every destination must get.
    BatchProcess p(dir_, {"book.csv"});
    ASSERT_EQ(p.wait(), 0) << p.err();
    rows_ = read_file(dir_ / ".stdout");
    ASSERT_NE(rows_.find("Roe"), std::string::npos);
    fs::remove(dir_ / ".stdout");
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
  std::string rows_;
};

TEST_F(BatchOutputTest, ALinkIsWrittenThroughToItsTarget) {
  fs::create_directory(dir_ / "shared");
  write_file(dir_ / "shared" / "out.csv", "old\n");
  fs::create_symlink("shared/out.csv", dir_ / "out.csv");
  BatchProcess p(dir_, {"--output", "out.csv", "book.csv"});
  ASSERT_EQ(p.wait(), 0) << p.err();
  EXPECT_TRUE(fs::is_symlink(dir_ / "out.csv"));
  EXPECT_EQ(read_file(dir_ / "shared" / "out.csv"), rows_);
  EXPECT_EQ(names_in(dir_ / "shared"), std::set<std::string>{"out.csv"});
  EXPECT_EQ(names_in(dir_), (std::set<std::string>{".stdout", "book.csv", "out.csv", "shared"}));
}

TEST_F(BatchOutputTest, AFifoGetsTheRowsAndStaysAFifo) {
  ASSERT_EQ(mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  // The reading end is open before the program starts; the rows fit in the pipe's buffer.
  const int reader = open((dir_ / "pipe").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  BatchProcess p(dir_, {"--output", "pipe", "book.csv"});
  const int status = p.wait();
  std::string received;
  char block[4096];
  for (ssize_t n; (n = read(reader, block, sizeof block)) > 0;) received.append(block, n);
  close(reader);
  EXPECT_EQ(status, 0) << p.err();
  EXPECT_EQ(received, rows_);
  EXPECT_TRUE(fs::is_fifo(dir_ / "pipe"));
  EXPECT_EQ(names_in(dir_), (std::set<std::string>{".stdout", "book.csv", "pipe"}));
}

// A device is written into, its errors reported: a full one fails the run with status 2.
TEST_F(BatchOutputTest, ADeviceIsWrittenIntoWithItsErrorsReported) {
  fs::create_symlink("/dev/full", dir_ / "full");
  BatchProcess full(dir_, {"--output", "full", "book.csv"});
  const int status = full.wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_EQ(full.err(), "quorvant-batch: full: No space left on device\n");
  EXPECT_TRUE(fs::is_symlink(dir_ / "full"));
  EXPECT_TRUE(fs::is_character_file("/dev/full"));

  // A device node of the test's own, the null device's numbers, as the superuser may make.
  if (mknod((dir_ / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
    GTEST_SKIP() << "no device node can be made here: " << std::strerror(errno);
  BatchProcess null(dir_, {"--output", "null", "book.csv"});
  EXPECT_EQ(null.wait(), 0) << null.err();
  EXPECT_TRUE(fs::is_character_file(dir_ / "null"));
  EXPECT_EQ(names_in(dir_), (std::set<std::string>{".stdout", "book.csv", "full", "null"}));
}

// A settings value no settings field can show is named on standard error and the built-in
// one used: the rows come out as with the built-in settings.
TEST_F(BatchOutputTest, AnUnusableSettingIsNamedAndTheBuiltInOneUsed) {
  std::string record(334, '\0');  // the record's bytes: amounts first, then the counts
  const double nan = std::nan(""), rate = 6.0;
  std::memcpy(&record[0], &nan, sizeof nan);    // draft_fee
  std::memcpy(&record[8], &rate, sizeof rate);  // credit_rate, the built-in one
  record[71] = record[128] = 'y';               // both form feeds
  write_file(dir_ / "QUORVANT.CFG", record);
  BatchProcess p(dir_, {"book.csv"});
  EXPECT_EQ(p.wait(), 0);
  const std::string named =
      "quorvant-batch: QUORVANT.CFG: draft_fee cannot be used; the built-in value is used "
      "instead\n";
  EXPECT_EQ(p.err().substr(0, named.size()), named);
  EXPECT_EQ(p.err().find("cannot be used", named.size()), std::string::npos) << p.err();
  EXPECT_EQ(read_file(dir_ / ".stdout"), rows_);
}

// Killed while its output is half written, the program removes its temporary files, keeps
// the old output whole and ends as the signal ends a program, so that a shell sees 128 + n.
TEST_F(BatchOutputTest, AnInterruptedRunLeavesTheOldOutputAndNoTemporaryFile) {
  std::string book = "client_name,original_loan_amount,original_term,annual_rate,plan\n";
  // Appended piece by piece: "L" + std::to_string(i) trips GCC 12's false -Wrestrict at -O3.
  for (int i = 0; i < 2000; ++i) {
    book += 'L';
    book += std::to_string(i);
    book += ",100000,360,10,B\n";
  }
  fs::create_directory(dir_ / "reports");
  // One deadline for the three runs: each syncs a chunk's 512 reports one by one before its
  // first rows show, which on a busy machine's disk can take a minute on its own.
  const auto deadline = std::chrono::steady_clock::now() + 400s;
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    write_file(dir_ / "out.csv", "the previous run's rows\n");
    // The rows arrive through a pipe that stays open, so the run waits part way through.
    int input[2];
    ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
    BatchProcess p(dir_, {"--output", "out.csv", "--reports", "reports", "--jobs", "1"}, input[0]);
    close(input[0]);
    ASSERT_EQ(write(input[1], book.data(), book.size()), static_cast<ssize_t>(book.size()));
    // Wait until the temporary output holds rows: a first chunk of rows was analysed.
    bool started = false;
    while (!started && std::chrono::steady_clock::now() < deadline) {
      for (const auto& e : fs::directory_iterator(dir_)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(".out.csv.", 0) == 0 &&
            read_file(e.path()).find(",L0,") != std::string::npos)
          started = true;
      }
      if (!started) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(started) << "no temporary output appeared";
    kill(p.pid(), sig);
    close(input[1]);  // a program that lived on would finish now rather than wait for rows
    const int status = p.wait();
    ASSERT_TRUE(WIFSIGNALED(status)) << status << " " << p.err();
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_EQ(read_file(dir_ / "out.csv"), "the previous run's rows\n");
    EXPECT_EQ(names_in(dir_), (std::set<std::string>{".stdout", "book.csv", "out.csv", "reports"}));
    for (const std::string& name : names_in(dir_ / "reports"))
      EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    EXPECT_GE(names_in(dir_ / "reports").size(), 512u);
  }
}

// The hidden names in `folder`, but the test's own standard output.
std::set<std::string> hidden_in(const fs::path& folder) {
  std::set<std::string> hidden;
  for (const std::string& name : names_in(folder))
    if (name[0] == '.' && name != ".stdout") hidden.insert(name);
  return hidden;
}

std::string book_of(int loans) {
  std::string book = "client_name,original_loan_amount,original_term,annual_rate,plan\n";
  for (int i = 0; i < loans; ++i) {
    book += 'L';
    book += std::to_string(i);
    book += ",100000,360,10,B\n";
  }
  return book;
}

// Past a file-size limit the run fails with the system's reason, status 2, and leaves no
// temporary file: the limit's signal does not end it first.
TEST_F(BatchOutputTest, AFileSizeLimitFailsTheRunWithItsReason) {
  write_file(dir_ / "big.csv", book_of(400));
  const auto limited = [] {
    const rlimit limit{8 * 1024, 8 * 1024};  // as "ulimit -f 8" sets it
    setrlimit(RLIMIT_FSIZE, &limit);
  };
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--output", "out.csv", "big.csv"}, "quorvant-batch: out.csv: File too large\n"},
      {{"--format", "xlsx", "--output", "out.xlsx", "big.csv"},
       "quorvant-batch: workbook in the temporary folder "},
  };
  setenv("TMPDIR", dir_.c_str(), 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    BatchProcess p(dir_, c.args, -1, limited);
    const int status = p.wait();
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_EQ(p.err().rfind(c.message, 0), 0u) << p.err();
    EXPECT_NE(p.err().find("File too large"), std::string::npos) << p.err();
    EXPECT_EQ(hidden_in(dir_), std::set<std::string>{});
    EXPECT_FALSE(fs::exists(dir_ / "out.csv"));
    EXPECT_FALSE(fs::exists(dir_ / "out.xlsx"));
  }
  unsetenv("TMPDIR");
}

// A reports folder that cannot be written fails the run once, before the first loan.
TEST_F(BatchOutputTest, AReportsFolderThatCannotBeWrittenFailsOnce) {
  write_file(dir_ / "big.csv", book_of(50));
  fs::create_directory(dir_ / "ro");
  fs::permissions(dir_ / "ro", fs::perms::owner_read | fs::perms::owner_exec |
                                   fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  // The superuser writes anywhere: the program then runs as nobody, in a folder it can read.
  fs::permissions(dir_, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  const auto as_nobody = [] {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(122);
  };
  BatchProcess p(dir_, {"--reports", "ro", "--output", "-", "big.csv"}, -1, as_nobody);
  const int status = p.wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_EQ(p.err(), "quorvant-batch: --reports ro: Permission denied\n");
  EXPECT_EQ(read_file(dir_ / ".stdout"), "");
  EXPECT_TRUE(names_in(dir_ / "ro").empty());
}

// A PDF-report run interrupted at any step of writing a report leaves no hidden file among
// the reports: the library preloaded raises the signal right after the step.
TEST_F(BatchOutputTest, AnInterruptedPdfReportRunLeavesNoHiddenFile) {
  write_file(dir_ / "few.csv", book_of(4));
  {
    // Without libhpdf no PDF is made, and there is nothing to interrupt.
    fs::create_directory(dir_ / "probe");
    BatchProcess p(dir_, {"--reports", "probe", "--report-format", "pdf", "-q", "few.csv"});
    if (p.wait() != 0) GTEST_SKIP() << "no PDF reports here: " << p.err();
    fs::remove_all(dir_ / "probe");
  }
  const struct {
    const char* step;
    const char* at;  // CALL:TEXT:N, the signal added
  } steps[] = {
      {"the hand-out's temporary file made", "open:reports/..:2"},
      {"the hand-out under its hidden name", "renameat2:.pdf.:1"},
      {"the hand-out under its hidden name, later", "renameat2:.pdf.:3"},
      {"the hidden name's permissions set", "chmod:.pdf.:2"},
      {"a report moved into place", "rename:.pdf.:1"},
  };
  for (const auto& step : steps) {
    for (const int sig : {SIGTERM, SIGINT}) {
      SCOPED_TRACE(std::string(step.step) + ", " + strsignal(sig));
      fs::remove_all(dir_ / "reports");
      fs::create_directory(dir_ / "reports");
      const std::string plan = std::string(step.at) + ":" + std::to_string(sig);
      BatchProcess p(dir_,
                     {"--reports", "reports", "--report-format", "pdf", "--jobs", "1", "few.csv"},
                     -1, [&plan] {
                       setenv("LD_PRELOAD", QV_SIGNAL_AT_LIBRARY, 1);
                       setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
                       setenv("QV_SIGNAL_AT", plan.c_str(), 1);
                     });
      const int status = p.wait();
      ASSERT_TRUE(WIFSIGNALED(status)) << status << " " << p.err();
      EXPECT_EQ(WTERMSIG(status), sig);
      EXPECT_EQ(hidden_in(dir_ / "reports"), std::set<std::string>{});
      EXPECT_EQ(hidden_in(dir_), std::set<std::string>{});
    }
  }
}

}  // namespace
