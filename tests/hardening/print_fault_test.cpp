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
#include <memory>
#include <string>
#include <vector>

#include "analysis/reports.h"
#include "hardening_support.h"
#include "platform/keycodes.h"
#include "platform/print_dest.h"
#include "support/print_server.h"
#include "support/program_fixture.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

// What a step of a headless run waits for: a row that shows a text, or one that lost it.
struct Await {
  int row;
  std::string text;
  bool gone;
};
Await shows(int row, std::string text) {
  return {row, std::move(text), false};
}
Await loses(int row, std::string text) {
  return {row, std::move(text), true};
}

// One step: once the program has taken every key queued before and the screen is as awaited,
// `then` runs and `keys` are queued.
struct Step {
  Await until;
  std::vector<uint16_t> keys;
  std::function<void()> then = {};
};

std::vector<uint16_t> typed(const char* text) {
  std::vector<uint16_t> out;
  for (const char* c = text; *c; ++c) out.push_back(keys::key_for_ascii(*c));
  return out;
}

// From the results: Esc to the entry screen, Esc and Y.
const std::vector<uint16_t> kLeave = {KEY_ESC, KEY_ESC, keys::key_for_ascii('y')};

// A print destination made to fail part way through the first report. The program's polls
// while a report prints come to while_printing (report 1 or 2) with the count so far.
class FailingDestination {
 public:
  virtual ~FailingDestination() = default;
  virtual std::string setting() = 0;  // QUORVANT_PRINTER for the first report
  virtual void while_printing(int /*report*/, long /*polls*/) {}
  virtual std::string bring_back() = 0;  // QUORVANT_PRINTER for the second one
  virtual std::string delivered() = 0;   // what the second report delivered
  // What is wrong with what the first report got in, "" when it was cut off as it should be.
  virtual std::string first_report_wrong(const std::string& /*stream*/) { return ""; }
  virtual std::string log() { return ""; }  // shown when the row fails

  // What went wrong with the destination itself, in the making or in the bringing back.
  std::string trouble;
};

// A file on a disk that fills up while the report is written; deleting a file frees it.
class FullDisk : public FailingDestination {
 public:
  FullDisk() {
    const std::string why = testing::mount_small_disk("disk", 16 * 1024);
    if (!why.empty()) testing::skip_child(why);
    // One page of room, less than the report needs.
    if (!testing::fill_disk("disk/filler") ||
        truncate("disk/filler", static_cast<off_t>(fs::file_size("disk/filler")) - 4096) != 0)
      trouble = "the disk could not be filled";
  }
  std::string setting() override { return "file:disk/report.prn"; }
  std::string bring_back() override {
    fs::remove("disk/filler");
    fs::remove("disk/report.prn");
    return "file:disk/report.prn";
  }
  std::string delivered() override { return read_file("disk/report.prn"); }
};

// The same file under a file-size limit that is lifted afterwards: the second report is
// appended whole after what the first one got in.
class FileSizeLimit : public FailingDestination {
 public:
  FileSizeLimit() {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit small = {3000, RLIM_INFINITY};
    if (setrlimit(RLIMIT_FSIZE, &small) != 0) trouble = "no limit";
  }
  std::string setting() override { return "file:report.prn"; }
  std::string bring_back() override {
    const rlimit none = {RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &none);
    first_size_ = fs::file_size("report.prn");
    return "file:report.prn";
  }
  std::string first_report_wrong(const std::string& stream) override {
    const std::string all = read_file("report.prn");
    if (first_size_ != 3000 || all.compare(0, first_size_, stream, 0, first_size_) != 0)
      return "the first report did not stop at the limit";
    return "";
  }
  std::string delivered() override { return read_file("report.prn").substr(first_size_); }

 private:
  std::size_t first_size_ = 0;
};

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

template <typename End>
class DeviceReaderLeaves : public FailingDestination {
 public:
  DeviceReaderLeaves() : first_(make_end()) {
    if (first_->path().empty()) trouble = "no device";
    setenv("QUORVANT_PRINTER_TIMEOUT", "50", 1);
  }
  std::string setting() override { return "device:" + first_->path(); }
  void while_printing(int report, long polls) override {
    if (report == 2) {
      second_->drain();
      return;
    }
    first_->drain();
    if (polls == 400) first_->go_away();
  }
  std::string bring_back() override {
    second_ = make_end();
    return "device:" + second_->path();
  }
  std::string delivered() override { return second_->drain(); }
  std::string first_report_wrong(const std::string& stream) override {
    const std::string before = first_->drain();
    if (before.size() <= 100 || before.size() >= stream.size() / 2 ||
        stream.compare(0, before.size(), before) != 0)
      return "the first reader got " + std::to_string(before.size()) + " bytes of " +
             std::to_string(stream.size()) + ", not the start of the report";
    return "";
  }

 private:
  static std::unique_ptr<DeviceEnd> make_end() {
    if constexpr (std::is_same_v<End, FifoEnd>) {
      return std::make_unique<FifoEnd>((fs::current_path() / "lp").string());
    } else {
      return std::make_unique<PtyEnd>();
    }
  }
  std::unique_ptr<DeviceEnd> first_, second_;
};

// A print server that stops while the report is collected: the job cannot be delivered, and
// once the server is back the next report is one whole job.
class PrintServerStops : public FailingDestination {
 public:
  PrintServerStops() {
    const std::string why = server_.start();
    if (why.rfind("FAILED", 0) == 0)
      trouble = why;
    else if (!why.empty())
      testing::skip_child("no print server to test against: " + why);
    setenv("CUPS_SERVER", server_.address().c_str(), 1);
    setenv("HOME", fs::current_path().c_str(), 1);
  }
  std::string setting() override { return "cups:capture"; }
  void while_printing(int report, long polls) override {
    if (report == 1 && polls == 400) server_.stop();
  }
  std::string bring_back() override {
    const std::string again = server_.start();
    if (!again.empty()) trouble = "the server did not start again: " + again;
    return "cups:capture";
  }
  std::string delivered() override {
    const std::vector<std::string> jobs = server_.jobs(1);
    return jobs.size() == 1 ? jobs[0] : std::to_string(jobs.size()) + " jobs";
  }
  std::string log() override { return server_.log_text(); }

 private:
  testing::PrintServer server_;
};

class PrintFaultTest : public testing::ProgramTest {
 protected:
  // Runs the program through `steps` from the queued keys; `poll(step, polls)` is called at
  // every other present with no key left. "" when every step came and the program ended with
  // status 0, else the first step that did not come and what its row showed.
  std::string play(const std::vector<Step>& steps,
                   const std::function<void(std::size_t, long)>& poll = {}) {
    std::size_t next = 0;
    long polls = 0;
    keys.on_present = [&] {
      if (keys.pending() > 0 || next == steps.size()) return;
      const Await& a = steps[next].until;
      if ((row(a.row).find(a.text) != std::string::npos) == a.gone) {
        if (poll) poll(next, ++polls);
        return;
      }
      if (steps[next].then) steps[next].then();
      for (uint16_t k : steps[next].keys) keys.push_key(k);
      ++next;
      polls = 0;
    };
    const int status = run();
    keys.on_present = nullptr;
    if (next < steps.size()) {
      const Await& a = steps[next].until;
      return "step " + std::to_string(next + 1) + " never came: row " + std::to_string(a.row) +
             " was to " + (a.gone ? "lose " : "show ") + a.text + "; it showed: " + row(a.row);
    }
    return status == 0 ? "" : "the program ended with " + std::to_string(status);
  }

  // The worked loan's wide report printed to `d`, failing part way with `message` on row 24,
  // then printed again once `d` is back. "" when all went as it should, else what did not.
  std::string print_fail_and_print_again(FailingDestination& d, const std::string& message) {
    if (!d.trouble.empty()) return d.trouble;
    setenv("QUORVANT_PRINTER", d.setting().c_str(), 1);
    testing::type_worked_loan(keys);
    keys.push_keys({KEY_F9, KEY_F9, KEY_F9});
    long first_polls = 0;
    const auto bring_back = [&] { setenv("QUORVANT_PRINTER", d.bring_back().c_str(), 1); };
    const std::vector<Step> steps = {
        {shows(24, message), typed("k")},
        {loses(3, "Printing"), {KEY_F9}, bring_back},
        {loses(3, "Printing"), kLeave},
    };
    std::string second_failed;
    const std::string played = play(steps, [&](std::size_t step, long polls) {
      if (step == 0) first_polls = polls;
      if (step == 2 && row(24).find("Cannot print: ") != std::string::npos)
        second_failed = "the second report failed: " + row(24);
      d.while_printing(step < 2 ? 1 : 2, polls);
    });
    unsetenv("QUORVANT_PRINTER");
    if (!second_failed.empty()) return second_failed;
    if (!played.empty()) return played;
    if (!d.trouble.empty()) return d.trouble;
    if (first_polls < 100)
      return "the first report ended after " + std::to_string(first_polls) + " polls";
    const std::string stream = report_stream(ReportKind::Wide, g_loan, g_setup, g_results);
    const std::string wrong = d.first_report_wrong(stream);
    if (!wrong.empty()) return wrong;
    const std::string got = d.delivered();
    if (got != stream + "\f")
      return "the second report delivered " + std::to_string(got.size()) + " bytes, not " +
             std::to_string(stream.size() + 1);
    return "";
  }
};

struct PrintFault {
  const char* name;
  std::unique_ptr<FailingDestination> (*destination)();
  const char* message;  // what row 24 says when the first report fails
};

void PrintTo(const PrintFault& fault, std::ostream* out) {
  *out << fault.name;
}

template <typename D>
std::unique_ptr<FailingDestination> make() {
  return std::make_unique<D>();
}

class PrintFaults : public PrintFaultTest, public ::testing::WithParamInterface<PrintFault> {};

// Each fault in a child of its own: the limits, mounts and servers it makes go with it.
TEST_P(PrintFaults, StopsTheReportWithAMessageAndPrintsTheNextWholeOnceBack) {
  const PrintFault& fault = GetParam();
  const testing::ChildResult r = testing::in_child([&] {
    const std::unique_ptr<FailingDestination> d = fault.destination();
    const std::string failure = print_fail_and_print_again(*d, fault.message);
    return failure.empty() ? failure : failure + "\n" + d->log();
  });
  if (!r.skipped.empty()) GTEST_SKIP() << r.skipped;
  EXPECT_EQ(r.failure, "");
}

using PipeReaderLeaves = DeviceReaderLeaves<FifoEnd>;
using PtyReaderLeaves = DeviceReaderLeaves<PtyEnd>;

// clang-format off
const PrintFault kPrintFaults[] = {
    // name             destination             row 24 says
    {"FullFileSystem",   make<FullDisk>,         "report.prn: No space left on device. Press any key."},
    {"FileSizeLimit",    make<FileSizeLimit>,    "report.prn: File too large. Press any key."},
    {"PipeReaderLeaves", make<PipeReaderLeaves>, ": Broken pipe. Press any key."},
    {"PtyReaderLeaves",  make<PtyReaderLeaves>,  ": Input/output error. Press any key."},
    {"ServerStops",      make<PrintServerStops>, "Cannot print: "},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Destinations, PrintFaults, ::testing::ValuesIn(kPrintFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// A FIFO in place of the report file that nobody reads: the print is refused at once with a
// message on the printing screen instead of waiting for a reader, and the program goes on.
TEST_F(PrintFaultTest, AFifoWithoutAReaderInPlaceOfTheReportFile) {
  const testing::ChildResult r = testing::in_child([this] {
    alarm(60);  // a print that waits for a reader ends the child here
    if (mkfifo(platform::kDefaultPrintFile, 0600) != 0) return std::string("no FIFO");
    unsetenv("QUORVANT_PRINTER");
    testing::type_worked_loan(keys);
    keys.push_keys({KEY_F9, KEY_F9, KEY_F9});
    return play({
        {shows(24, "Cannot print: QUORVANT.PRN: No such device or address. Press any key."),
         typed("k")},
        {loses(3, "Printing"), kLeave},
    });
  });
  EXPECT_EQ(r.failure, "");
}

}  // namespace
}  // namespace qv
