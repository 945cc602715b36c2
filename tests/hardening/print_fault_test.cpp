// Print destinations that go away in the middle of a report: a file system that fills up, a
// file-size limit, a device whose reader leaves, a print server that stops. The program keeps
// running, and the next report goes through whole once the destination is back.
#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "analysis/reports.h"
#include "app/program_fixture.h"
#include "hardening_support.h"
#include "platform/print_dest.h"
#include "support/print_server.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// What a destination fault needs: how to make the destination fail part way through the first
// report, how to bring it back, and what the next report then delivered.
struct Destination {
  std::string setting;                          // QUORVANT_PRINTER for the first report
  std::function<void(long polls)> while_first;  // at every poll of the first report
  std::function<std::string()> bring_back;      // QUORVANT_PRINTER for the second one
  std::function<void()> while_second;           // at every poll of the second report
  std::function<std::string()> delivered;       // what the second report delivered
};

class PrintFaultTest : public testing::ProgramTest {
 protected:
  // Runs the worked loan to its results, prints the wide report to a destination that fails
  // during it, acknowledges what the screen says, prints it again once the destination is
  // back and leaves. "" when all went as it should, else what did not.
  std::string print_fail_and_print_again(Destination& d, const char* message) {
    setenv("QUORVANT_PRINTER", d.setting.c_str(), 1);
    testing::type_worked_loan(keys);
    keys.push_keys({KEY_F9, KEY_F9, KEY_F9});

    int stage = 0;  // 0 first report, 1 second report, 2 leaving
    long polls = 0;
    bool saw_message = false;
    std::string failure;
    keys.on_present = [&] {
      if (keys.pending() > 0) return;
      const bool printing = row(3).find("Printing") != std::string::npos;
      const bool stopped = row(24).find("Cannot print: ") != std::string::npos;
      if (printing && !stopped) {
        if (stage == 0) d.while_first(++polls);
        if (stage == 1) d.while_second();
        return;
      }
      if (stage == 0 && stopped) {
        saw_message = row(24).find(message) != std::string::npos;
        if (!saw_message) failure = "the screen said: " + row(24);
        keys.type("k");  // the message waits for a key
        return;
      }
      if (stage == 0) {
        if (*message && !saw_message && failure.empty())
          failure = "no message on the printing screen";
        setenv("QUORVANT_PRINTER", d.bring_back().c_str(), 1);
        keys.push_key(KEY_F9);
        stage = 1;
      } else if (stage == 1) {
        if (stopped) failure = "the second report failed: " + row(24);
        keys.push_keys({KEY_ESC, KEY_ESC});
        keys.type("y");
        stage = 2;
      }
    };
    const int status = run();
    keys.on_present = nullptr;
    unsetenv("QUORVANT_PRINTER");
    if (!failure.empty()) return failure;
    if (status != 0) return "the program ended with " + std::to_string(status);
    if (stage != 2) return "the second report was never printed";
    if (polls < 100) return "the first report ended after " + std::to_string(polls) + " polls";
    const std::string expected = report_stream(ReportKind::Wide, g_loan, g_setup, g_results) + "\f";
    const std::string got = d.delivered();
    if (got != expected)
      return "the second report delivered " + std::to_string(got.size()) + " bytes, not " +
             std::to_string(expected.size());
    return "";
  }
};

// A file on a disk that fills up while the report is written; deleting a file frees it.
TEST_F(PrintFaultTest, FullFileSystem) {
  const std::string result = testing::in_child([this] {
    const std::string why = testing::mount_small_disk("disk", 16 * 1024);
    if (!why.empty()) return "SKIP: " + why;
    // One page of room, less than the report needs.
    if (!testing::fill_disk("disk/filler") ||
        truncate("disk/filler", static_cast<off_t>(fs::file_size("disk/filler")) - 4096) != 0)
      return std::string("the disk could not be filled");
    Destination d;
    d.setting = "file:disk/report.prn";
    d.while_first = [](long) {};
    d.bring_back = [] {
      fs::remove("disk/filler");
      fs::remove("disk/report.prn");
      return std::string("file:disk/report.prn");
    };
    d.while_second = [] {};
    d.delivered = [this] { return read_file("disk/report.prn"); };
    return print_fail_and_print_again(d, "report.prn: No space left on device. Press any key.");
  });
  if (testing::is_skip(result)) GTEST_SKIP() << result;
  EXPECT_EQ(result, "");
}

// The same file under a file-size limit that is lifted afterwards: the second report is
// appended whole after what the first one got in.
TEST_F(PrintFaultTest, FileSizeLimit) {
  const std::string result = testing::in_child([this] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit small = {3000, RLIM_INFINITY};
    if (setrlimit(RLIMIT_FSIZE, &small) != 0) return std::string("no limit");
    Destination d;
    d.setting = "file:report.prn";
    d.while_first = [](long) {};
    std::size_t first_size = 0;
    d.bring_back = [&] {
      const rlimit none = {RLIM_INFINITY, RLIM_INFINITY};
      setrlimit(RLIMIT_FSIZE, &none);
      first_size = fs::file_size("report.prn");
      return std::string("file:report.prn");
    };
    d.while_second = [] {};
    d.delivered = [&] {
      const std::string all = read_file("report.prn");
      const std::string stream = report_stream(ReportKind::Wide, g_loan, g_setup, g_results);
      if (first_size != 3000 || all.compare(0, first_size, stream, 0, first_size) != 0)
        return std::string("the first report did not stop at the limit");
      return all.substr(first_size);
    };
    return print_fail_and_print_again(d, "report.prn: File too large. Press any key.");
  });
  EXPECT_EQ(result, "");
}

// A device whose reader goes away part way: the rest of the report is lost without a word
// (a printer device reports no such fault), and a new reader gets the next report whole.
class DeviceEnd {
 public:
  virtual ~DeviceEnd() {
    if (reader_ >= 0) close(reader_);
  }
  virtual std::string path() = 0;
  // What the device delivered to its reader so far.
  std::string drain() {
    char block[4096];
    for (ssize_t n; reader_ >= 0 && (n = read(reader_, block, sizeof block)) > 0;)
      got_.append(block, static_cast<std::size_t>(n));
    return got_;
  }
  void go_away() {
    drain();
    close(reader_);
    reader_ = -1;
  }

 protected:
  int reader_ = -1;
  std::string got_;
};

class FifoEnd : public DeviceEnd {
 public:
  explicit FifoEnd(std::string path) : path_(std::move(path)) {
    mkfifo(path_.c_str(), 0600);
    reader_ = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  }
  std::string path() override { return path_; }

 private:
  std::string path_;
};

class PtyEnd : public DeviceEnd {
 public:
  PtyEnd() {
    termios raw{};
    cfmakeraw(&raw);
    int device = -1;
    char name[128] = {};
    if (openpty(&reader_, &device, name, &raw, nullptr) == 0) {
      fcntl(reader_, F_SETFL, O_NONBLOCK);
      path_ = name;
      // The program opens the device by its name; this end only keeps it open meanwhile.
      device_ = device;
    }
  }
  ~PtyEnd() override {
    if (device_ >= 0) close(device_);
  }
  std::string path() override { return path_; }

 private:
  std::string path_;
  int device_ = -1;
};

TEST_F(PrintFaultTest, DeviceWhoseReaderGoesAway) {
  for (const bool pty : {false, true}) {
    SCOPED_TRACE(pty ? "pseudo-terminal" : "named pipe");
    std::unique_ptr<DeviceEnd> first, second;
    if (pty) {
      first = std::make_unique<PtyEnd>();
    } else {
      first = std::make_unique<FifoEnd>((folder_ / "lp").string());
    }
    ASSERT_FALSE(first->path().empty());
    Destination d;
    d.setting = "device:" + first->path();
    d.while_first = [&](long polls) {
      first->drain();
      if (polls == 400) first->go_away();
    };
    d.bring_back = [&] {
      if (pty) {
        second = std::make_unique<PtyEnd>();
      } else {
        second = std::make_unique<FifoEnd>(first->path());
      }
      return "device:" + second->path();
    };
    d.while_second = [&] { second->drain(); };
    d.delivered = [&] { return second->drain(); };
    testing::ScopedEnv timeout("QUORVANT_PRINTER_TIMEOUT", "50");
    EXPECT_EQ(print_fail_and_print_again(d, pty ? ": Input/output error. Press any key."
                                                : ": Broken pipe. Press any key."),
              "");
    const std::string stream = report_stream(ReportKind::Wide, g_loan, g_setup, g_results);
    const std::string before = first->drain();
    EXPECT_GT(before.size(), 100u);
    EXPECT_LT(before.size(), stream.size() / 2);
    EXPECT_EQ(stream.compare(0, before.size(), before), 0);
    if (!pty) fs::remove(folder_ / "lp");
  }
}

// A print server that stops while the report is collected: the job cannot be delivered, the
// screen says so, and once the server is back the next report is one whole job.
// A FIFO in place of the report file that nobody reads: the print is refused at once with a
// message on the printing screen instead of waiting for a reader, and the program goes on.
TEST_F(PrintFaultTest, AFifoWithoutAReaderInPlaceOfTheReportFile) {
  const std::string result = testing::in_child([this] {
    alarm(60);  // a print that waits for a reader ends the child here
    if (mkfifo(platform::kDefaultPrintFile, 0600) != 0) return std::string("no FIFO");
    unsetenv("QUORVANT_PRINTER");
    testing::type_worked_loan(keys);
    keys.push_keys({KEY_F9, KEY_F9, KEY_F9});
    const std::size_t at_message = next_key();
    keys.type("k");
    keys.push_keys({KEY_ESC, KEY_ESC});
    keys.type("y");
    const int status = run();
    if (status != 0) return "the program ended with " + std::to_string(status);
    if (shots.size() <= at_message) return std::string("the keys ran out early");
    const std::string line = text_of(shots[at_message], 24, 1, 80);
    if (line.find("Cannot print: QUORVANT.PRN: No such device or address. Press any key.") ==
        std::string::npos)
      return "row 24 said: " + line;
    if (text_of(shots[at_message + 1], 3, 1, 80).find("Printing") != std::string::npos)
      return std::string("the printing screen stayed after the message");
    return std::string();
  });
  EXPECT_EQ(result, "");
}

TEST_F(PrintFaultTest, PrintServerStopsDuringTheReport) {
  testing::PrintServer server;
  const std::string why = server.start();
  if (why.rfind("FAILED", 0) == 0) FAIL() << why;
  if (!why.empty()) GTEST_SKIP() << "no print server to test against: " << why;
  testing::ScopedEnv cups("CUPS_SERVER", server.address().c_str());
  testing::ScopedEnv home("HOME", folder_.c_str());
  Destination d;
  d.setting = "cups:capture";
  d.while_first = [&](long polls) {
    if (polls == 400) server.stop();
  };
  d.bring_back = [&] {
    const std::string again = server.start();
    if (!again.empty()) ADD_FAILURE() << "the server did not start again: " << again;
    return std::string("cups:capture");
  };
  d.while_second = [] {};
  d.delivered = [&] {
    const std::vector<std::string> jobs = server.jobs(1);
    return jobs.size() == 1 ? jobs[0] : std::to_string(jobs.size()) + " jobs";
  };
  EXPECT_EQ(print_fail_and_print_again(d, "Cannot print: "), "") << server.log_text();
}

}  // namespace
}  // namespace qv
