// The print destinations: choosing one from the setting, files, and a device that stalls.
#include "platform/print_dest.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "analysis/printer.h"
#include "report_support.h"
#include "support/headless.h"

namespace qv {
namespace {

using platform::make_print_destination;
using platform::PrintJobInfo;
using testing::TempDir;
using Clock = std::chrono::steady_clock;

// The steady clock keeps a change of the system time out of the measurement. The cast cuts off
// fractions, so 40.9 ms reads as 40.
long elapsed_ms(Clock::time_point since) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// Runs one job of `bytes` on `dest`; the reason when it could not be opened.
std::string run_job(platform::PrintDestination& dest, const std::string& bytes) {
  std::string error;
  // A refused job is never closed; no byte is tried on it. Failures after this point are recorded
  // by the EXPECT lines, and the result is still empty.
  if (!dest.open_job(PrintJobInfo{}, &error)) return "refused: " + error;
  for (char c : bytes) EXPECT_EQ(dest.put_byte(static_cast<uint8_t>(c)), 0);
  EXPECT_TRUE(dest.close_job(&error)) << error;
  return "";
}

TEST(PrintDestination, SettingChoosesTheFile) {
  TempDir dir;
  const std::filesystem::path before = std::filesystem::current_path();
  // The relative names in the table resolve against the current directory, so the test moves into
  // its own folder before any destination writes.
  std::filesystem::current_path(dir.path());
  // A prefix is not enough to make a kind: "x:one-letter" and "Upper:case" are whole file names,
  // while "lpr:" in the next test is refused as an unknown kind.
  const struct {
    std::string setting;
    const char* file;
  } cases[] = {
      {"", "QUORVANT.PRN"},
      {"file:", "QUORVANT.PRN"},
      {"file:named.prn", "named.prn"},
      {"plain.prn", "plain.prn"},
      {"x:one-letter", "x:one-letter"},
      {"Upper:case", "Upper:case"},
      {"file:" + (dir / "absolute.prn"), "absolute.prn"},
  };
  for (const auto& c : cases) {
    std::string error;
    auto dest = make_print_destination(c.setting, 50, &error);
    ASSERT_TRUE(dest) << c.setting << ": " << error;
    EXPECT_EQ(run_job(*dest, "one\f"), "") << c.setting;
    // A second job on the same destination must append to the file, not replace it.
    EXPECT_EQ(run_job(*dest, "two\f"), "") << c.setting;
    EXPECT_EQ(testing::read_file(dir / c.file), "one\ftwo\f") << c.setting;
    // The first two rows share QUORVANT.PRN. Left in place, it would give the second row
    // "one\ftwo\fone\ftwo\f".
    std::filesystem::remove(dir / c.file);
  }
  std::filesystem::current_path(before);
}

TEST(PrintDestination, SettingsThatNameNoDestination) {
  const struct {
    const char* setting;
    const char* error;
  } cases[] = {{"lpr:report.prn", "unknown printer kind \"lpr\""},
               {"lpt:", "unknown printer kind \"lpt\""},
               {"device:", "no device named"}};
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(make_print_destination(c.setting, 50, &error)) << c.setting;
    EXPECT_EQ(error, c.error);
  }
  // A missing name is accepted for "cups:" but not for "device:". No job is opened on these three,
  // so nothing is printed.
  std::string error;
  EXPECT_TRUE(make_print_destination("cups:", 50, &error));
  EXPECT_TRUE(make_print_destination("cups:office", 50, &error));
  EXPECT_TRUE(make_print_destination("device:/dev/null", 50, &error));
}

// Both destinations are made without complaint, with no place given for an error. The reason
// appears only when open_job tries the path.
TEST(PrintDestination, FileThatCannotBeOpenedGivesTheReason) {
  TempDir dir;
  auto folder = make_print_destination(dir.path().string(), 50, nullptr);
  auto missing = make_print_destination("file:" + (dir / "none/x.prn"), 50, nullptr);
  EXPECT_EQ(run_job(*folder, "x"), "refused: " + dir.path().string() + ": Is a directory");
  EXPECT_EQ(run_job(*missing, "x"),
            "refused: " + (dir / "none/x.prn") + ": No such file or directory");
}

// A FIFO whose reader never reads: once full, no byte makes progress.
class StalledFifo {
 public:
  // The read end must be open first: a non-blocking open for writing fails on a FIFO without a
  // reader. O_NONBLOCK also lets the read end open without waiting for a writer.
  explicit StalledFifo(const std::string& path) : path_(path) {
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    reader_ = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    const int filler = open(path.c_str(), O_WRONLY | O_NONBLOCK);
    // Whole blocks go in until one no longer fits, then single bytes take up what room is left.
    // Stopping after the blocks could leave space for the byte under test.
    char block[4096] = {};
    while (write(filler, block, sizeof block) > 0) filled_ += sizeof block;
    while (write(filler, block, 1) > 0) ++filled_;
    // The bytes stay in the pipe because the read end is still open.
    close(filler);
  }
  ~StalledFifo() {
    if (reader_ >= 0) close(reader_);
  }
  // Everything that is waiting in the pipe.
  std::string drain() {
    std::string got;
    char block[4096];
    // An empty pipe ends the loop either way: read gives 0 when no writer is left, and -1 when one
    // still has the pipe open.
    for (ssize_t n; (n = read(reader_, block, sizeof block)) > 0;) got.append(block, n);
    return got;
  }
  // Counted once, while filling; draining does not lower it. A drain of exactly this size shows
  // that no later byte got in.
  std::size_t filled() const { return filled_; }

 private:
  std::string path_;
  int reader_ = -1;
  std::size_t filled_ = 0;
};

// With no reader, the open has to fail at once with ENXIO, whose text is expected here. A blocking
// open would hang the test instead.
TEST(DeviceDestination, NoReaderMeansTheDeviceCannotBeOpened) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "lp").c_str(), 0600), 0);
  auto dest = make_print_destination("device:" + (dir / "lp"), 20, nullptr);
  EXPECT_EQ(run_job(*dest, "x"), "refused: " + (dir / "lp") + ": No such device or address");
}

TEST(DeviceDestination, AStalledByteTimesOutAndTheNextOneGoesThrough) {
  TempDir dir;
  StalledFifo fifo(dir / "lp");
  testing::ScopedEnv printer("QUORVANT_PRINTER", ("device:" + (dir / "lp")).c_str());
  testing::ScopedEnv timeout("QUORVANT_PRINTER_TIMEOUT", "40");
  std::string error;
  auto dest = platform::make_print_destination_from_environment(&error);
  // A full pipe does not prevent the open, which needs only a reader; the stall shows at the first
  // byte.
  ASSERT_TRUE(dest && dest->open_job(PrintJobInfo{}, &error)) << error;

  const Clock::time_point start = Clock::now();
  EXPECT_EQ(dest->put_byte('A'), platform::kPrinterTimeOut);
  const long waited = elapsed_ms(start);
  // The setting is 40 ms; the bound leaves a little room for rounding.
  EXPECT_GE(waited, 35);
  EXPECT_LT(waited, 900);  // the setting, not the default of a second

  // Draining makes room for the next bytes and shows that 'A' left nothing behind, since the pipe
  // held just the filler.
  EXPECT_EQ(fifo.drain().size(), fifo.filled());
  EXPECT_EQ(dest->put_byte('B'), 0);
  EXPECT_EQ(dest->put_byte('C'), 0);
  // A byte lost to a time-out does not make the job fail, unlike the lost reader further down.
  EXPECT_TRUE(dest->close_job(&error));
  EXPECT_EQ(fifo.drain(), "BC");
}

// A time-out of 0, or one that is not a positive number, would drop every byte of a printer
// that is only slow: each means the default second.
TEST(DeviceDestination, ATimeOutThatIsNotAPositiveNumberMeansTheDefault) {
  // Each row waits out a full default time-out, so the test takes about four seconds.
  for (const char* setting : {"0", "-40", "forty", ""}) {
    SCOPED_TRACE(std::string("QUORVANT_PRINTER_TIMEOUT=") + setting);
    TempDir dir;
    StalledFifo fifo(dir / "lp");
    testing::ScopedEnv printer("QUORVANT_PRINTER", ("device:" + (dir / "lp")).c_str());
    testing::ScopedEnv timeout("QUORVANT_PRINTER_TIMEOUT", setting);
    std::string error;
    auto dest = platform::make_print_destination_from_environment(&error);
    ASSERT_TRUE(dest && dest->open_job(PrintJobInfo{}, &error)) << error;
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(dest->put_byte('A'), platform::kPrinterTimeOut);
    EXPECT_GE(elapsed_ms(start), 950);
    EXPECT_TRUE(dest->close_job(&error)) << error;
  }
}

// Writing to a pipe without a reader raises SIGPIPE, which by default ends the process. Here it
// has to come back as an I/O error status.
TEST(DeviceDestination, AReaderThatWentAwayCostsBytesNotTheProgram) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "lp").c_str(), 0600), 0);
  // The reader is there only so that open_job succeeds; it is closed before the first byte.
  int reader = open((dir / "lp").c_str(), O_RDONLY | O_NONBLOCK);
  auto dest = make_print_destination("device:" + (dir / "lp"), 20, nullptr);
  std::string error;
  ASSERT_TRUE(dest->open_job(PrintJobInfo{}, &error)) << error;
  close(reader);
  EXPECT_EQ(dest->put_byte('x'), platform::kPrinterIoError);
  EXPECT_EQ(dest->put_byte('y'), platform::kPrinterIoError);
  // The job's failure is told again at its close, with the path and the system's text for EPIPE.
  EXPECT_FALSE(dest->close_job(&error));
  EXPECT_EQ(error, (dir / "lp") + ": " + std::strerror(EPIPE));
  // The next job starts clean.
  reader = open((dir / "lp").c_str(), O_RDONLY | O_NONBLOCK);
  // The earlier error must not stick to the destination: 'z' gets through and this close succeeds.
  ASSERT_TRUE(dest->open_job(PrintJobInfo{}, &error)) << error;
  EXPECT_EQ(dest->put_byte('z'), 0);
  EXPECT_TRUE(dest->close_job(&error));
  char got = 0;
  EXPECT_EQ(read(reader, &got, 1), 1);
  EXPECT_EQ(got, 'z');
  close(reader);
}

// Counts the attempts the printer output makes on the destination it wraps.
class CountingDestination : public platform::PrintDestination {
 public:
  explicit CountingDestination(std::unique_ptr<platform::PrintDestination> inner)
      : inner_(std::move(inner)) {}
  bool open_job(const PrintJobInfo& info, std::string* error) override {
    return inner_->open_job(info, error);
  }
  uint8_t put_byte(uint8_t byte) override {
    ++attempts;
    const uint8_t status = inner_->put_byte(byte);
    // Tests the bit, not the whole value, so a time-out reported together with other bits is
    // counted too.
    if (status & platform::kPrinterTimeOut) ++time_outs;
    return status;
  }
  bool close_job(std::string* error) override { return inner_->close_job(error); }
  int attempts = 0, time_outs = 0;

 private:
  std::unique_ptr<platform::PrintDestination> inner_;
};

class StalledPrinterTest : public testing::HeadlessTest {
 protected:
  void TearDown() override {
    end_print_job();
    // The hook captures the test body's locals by reference, so it must not stay behind for a
    // later present.
    keys.on_present = nullptr;
    HeadlessTest::TearDown();
  }
};

TEST_F(StalledPrinterTest, FiveAttemptsPerByteAndEscStillStopsTheReport) {
  TempDir dir;
  StalledFifo fifo(dir / "lp");
  g_setup = testing::example_setup();
  testing::analyse_example('B', g_setup, g_loan, g_results);
  CountingDestination printer(make_print_destination("device:" + (dir / "lp"), 5, nullptr));
  use_print_destination(&printer);

  // The narrow report starts with a centred line: a poll, then a space and a poll per space.
  int polls = 0;
  keys.on_present = [&]() {
    // Poll 1 comes before any byte and polls 2 to 4 after one space each, so Esc arrives when
    // three spaces have been tried.
    if (++polls == 4) keys.push_key(KEY_ESC);
  };
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(print_narrow_report(), -1);
  // The report leaves its job open even when abandoned, so the form feed still goes to the
  // printer.
  printer_put_byte(12);
  end_print_job();
  // Twenty attempts of 5 ms take about 100 ms; with the default second they would take twenty
  // seconds.
  EXPECT_LT(elapsed_ms(start), 2000);
  EXPECT_EQ(printer.attempts, 4 * 5);  // three spaces and the form feed, five tries each
  EXPECT_EQ(printer.time_outs, 20);
  EXPECT_EQ(fifo.drain().size(), fifo.filled());
}

}  // namespace
}  // namespace qv
