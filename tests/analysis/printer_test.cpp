// Printer output through a recording destination: attempts, Esc, Space, the job boundary.
#include "analysis/printer.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "analysis/reports.h"
#include "platform/print_dest.h"
#include "report_support.h"
#include "support/headless.h"

namespace qv {
namespace {

// Keeps every byte that gets through; `statuses` scripts the answers to the next attempts.
class RecordingDestination : public platform::PrintDestination {
 public:
  bool open_job(const platform::PrintJobInfo& info, std::string*) override {
    ++opened;
    // Kept past the close, so a test can look at the job after it has ended.
    last_info = info;
    job_open = true;
    return true;
  }
  uint8_t put_byte(uint8_t byte) override {
    ++attempts;
    // Holds every attempt to the time between open_job and close_job.
    EXPECT_TRUE(job_open);
    uint8_t status = 0;
    // Each attempt takes one answer, so a byte that is retried uses up several. Once the script is
    // empty, attempts succeed with 0.
    if (!statuses.empty()) {
      status = statuses.front();
      statuses.pop_front();
    }
    // Only the time-out bit loses the byte; with a status such as 0x08 it is still recorded.
    if (!(status & platform::kPrinterTimeOut)) bytes.push_back(static_cast<char>(byte));
    return status;
  }
  // The recorded bytes are left alone, so several jobs run together in `bytes` until a test clears
  // it.
  bool close_job(std::string*) override {
    ++closed;
    job_open = false;
    return true;
  }

  std::string bytes;
  std::deque<uint8_t> statuses;
  int attempts = 0, opened = 0, closed = 0;
  bool job_open = false;
  platform::PrintJobInfo last_info;
};

class PrinterTest : public testing::HeadlessTest {
 protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    g_setup = testing::example_setup();
    // The escape and the 'E' are separate literals because 'E' is a hex digit: "\x1bE" would be
    // read as one escape, 0x1BE.
    std::snprintf(g_setup.wide_printer_setup, sizeof g_setup.wide_printer_setup,
                  "\x1b"
                  "E");
    // The analysis is given g_setup, so the settings have to be in place first.
    testing::analyse_example('B', g_setup, g_loan, g_results);
    use_print_destination(&printer);
  }
  void TearDown() override {
    // Closes a job that a test left open; without one it does nothing. The hooks are cleared after
    // it because they refer to locals of the test body.
    end_print_job();
    keys.on_present = nullptr;
    keys.on_key = nullptr;
    HeadlessTest::TearDown();
  }

  // The results screen's sequence for one report.
  int16_t print_as_results_screen(ReportKind kind) {
    const bool wide = kind == ReportKind::Wide;
    const int16_t result = wide ? print_wide_report() : print_narrow_report();
    // Sent even after an abandoned report, and before end_print_job: without an open job the byte
    // would be dropped.
    if ((wide ? g_setup.wide_form_feed : g_setup.narrow_form_feed) == 'y') printer_put_byte(12);
    end_print_job();
    return result;
  }

  // The expected bytes, built from the same globals that the report prints. The form feed is not
  // part of them.
  std::string stream(ReportKind kind) { return report_stream(kind, g_loan, g_setup, g_results); }

  // Presses `key` at the first poll after `count` bytes have got through.
  void press_after_bytes(std::size_t count, uint16_t key) {
    // `done` lives in the hook, so the key is pushed once, not again at each later present.
    keys.on_present = [this, count, key, done = false]() mutable {
      if (!done && printer.bytes.size() >= count) {
        keys.push_key(key);
        done = true;
      }
    };
  }

  RecordingDestination printer;
};

TEST_F(PrinterTest, WholeReportsAreTheirStreamsThenTheFormFeed) {
  for (ReportKind kind : {ReportKind::Wide, ReportKind::Narrow}) {
    printer.bytes.clear();
    EXPECT_EQ(print_as_results_screen(kind), 0);
    EXPECT_EQ(printer.bytes, stream(kind) + "\f");
    EXPECT_EQ(printer.last_info.kind, kind);
    EXPECT_EQ(printer.last_info.client_name, "Dana & Lee Whitcombe");
    // The job knows its lines as they were sent, and the chart of the same analysis.
    EXPECT_EQ(platform::report_stream(printer.last_info.report), stream(kind));
    ASSERT_TRUE(printer.last_info.chart.has_value());
    EXPECT_EQ(printer.last_info.chart->saved, "$75,635.45");
  }
  // One job per report: the form feed travels in the job of the report before it.
  EXPECT_EQ(printer.opened, 2);
  EXPECT_EQ(printer.closed, 2);
  EXPECT_EQ(stream(ReportKind::Wide).substr(0, 3),
            "\x1b"
            "E ");
  EXPECT_NE(row(2).find("Harbor Point Lending"), std::string::npos);  // the screen's title
}

TEST_F(PrinterTest, NoFormFeedWhenItsSettingIsNo) {
  g_setup.narrow_form_feed = 'n';
  EXPECT_EQ(print_as_results_screen(ReportKind::Narrow), 0);
  EXPECT_EQ(printer.bytes, stream(ReportKind::Narrow));
}

TEST_F(PrinterTest, EscStopsAfterTheByteInProgress) {
  const std::string whole = stream(ReportKind::Wide);
  // Before the first byte, inside the setup string, at the first top line, mid-line, at the
  // CR and LF of a line, at the last byte and after it.
  const std::size_t line_end = whole.find("\r\n", 300);
  // At line_end + 1 the CR has gone out and the LF has not. At whole.size() everything has been
  // sent, yet the result is still -1, so the keyboard is polled once more after the last byte.
  for (std::size_t at :
       {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{40}, std::size_t{1234},
        line_end + 1, line_end + 2, whole.size() - 1, whole.size()}) {
    printer.bytes.clear();
    // Starts each round without keys left from the one before, which could stop the report at the
    // wrong byte.
    keys.clear_keys();
    press_after_bytes(at, KEY_ESC);
    EXPECT_EQ(print_as_results_screen(ReportKind::Wide), -1) << at;
    EXPECT_EQ(printer.bytes, whole.substr(0, at) + "\f") << at;
  }
}

TEST_F(PrinterTest, SpacePausesUntilAnyKeyWhichOnlyResumes) {
  const std::string whole = stream(ReportKind::Narrow);
  // Esc and Space are in the list because here they must neither abandon the report nor pause it
  // again.
  for (uint16_t resume : {KEY_ESC, KEY_ENTER, uint16_t{' '}, KEY_F9}) {
    printer.bytes.clear();
    int presents_while_paused = 0;
    bool paused = false, resumed = false;
    // The first Space read marks the pause, and the key read after it marks the end of the pause,
    // whichever key it is.
    keys.on_key = [&](uint16_t key) {
      if (!paused && key == uint16_t(0x3920))
        paused = true;
      else if (paused && !resumed)
        resumed = true;
    };
    keys.on_present = [&, pushed = false]() mutable {
      if (!pushed && printer.bytes.size() >= 500) {
        keys.push_key(0x3920);  // Space
        pushed = true;
      } else if (paused && !resumed) {
        // Waiting for the key that resumes: nothing more may have been sent.
        EXPECT_EQ(printer.bytes.size(), 500u);
        // The resuming key is pushed only once the pause is seen to present, and only once, so
        // none is left over for the running report.
        if (++presents_while_paused == 1) keys.push_key(resume);
      }
    };
    EXPECT_EQ(print_as_results_screen(ReportKind::Narrow), 0) << resume;
    // The pause neither loses nor repeats a byte.
    EXPECT_EQ(printer.bytes, whole + "\f");
    EXPECT_TRUE(resumed);
    EXPECT_EQ(keys.pending(), 0u);
  }
}

TEST_F(PrinterTest, EscAfterAPauseStillAbandons) {
  const std::string whole = stream(ReportKind::Narrow);
  keys.on_present = [&, step = 0]() mutable {
    if (step == 0 && printer.bytes.size() >= 100) {
      // Both keys are queued together: Space pauses and 'x' is then read as the key that resumes.
      // Esc follows at 700 bytes, in a running report.
      keys.push_keys({0x3920, uint16_t{'x'}});
      step = 1;
    } else if (step == 1 && printer.bytes.size() >= 700) {
      keys.push_key(KEY_ESC);
      step = 2;
    }
  };
  EXPECT_EQ(print_as_results_screen(ReportKind::Narrow), -1);
  EXPECT_EQ(printer.bytes, whole.substr(0, 700) + "\f");
}

TEST_F(PrinterTest, OtherKeysAreReadAndThrownAway) {
  keys.on_present = [&, next = std::size_t{10}]() mutable {
    // Batches are due at 10, 1010, 2010 and 3010 bytes; then `next` is 4010 and no more are
    // pushed.
    if (printer.bytes.size() >= next && next < 4000) {
      keys.push_keys({uint16_t{'a'}, KEY_F8, 0x0000, KEY_ENTER});
      next += 1000;
    }
  };
  EXPECT_EQ(print_as_results_screen(ReportKind::Wide), 0);
  EXPECT_EQ(printer.bytes, stream(ReportKind::Wide) + "\f");
  EXPECT_EQ(keys.pending(), 0u);
}

TEST_F(PrinterTest, FiveAttemptsPerByteOnTimeOut) {
  // A job is open while a report runs; drive one byte through its first poll.
  const struct {
    std::deque<uint8_t> statuses;
    int attempts;
    int result;
    bool got_through;
  } cases[] = {
      {{}, 1, 0, true},
      {{1, 1, 0}, 3, 0, true},
      {{1, 1, 1, 1, 0}, 5, 0, true},
      {{1, 1, 1, 1, 1}, 5, 1, false},
      {{1, 1, 1, 1, 1, 1, 1}, 5, 1, false},
      {{0x08}, 1, 0, true},  // only the time-out bit is looked at
      {{0x90}, 1, 0, true},
  };
  for (const auto& c : cases) {
    printer.bytes.clear();
    // No case expects -2 or 0 attempts, so a hook that never ran shows up as a failure.
    int result = -2, attempts = 0;
    keys.on_present = [&, done = false]() mutable {
      if (done) return;
      // Set before the byte is sent, so a present during the attempts could not start the hook a
      // second time.
      done = true;
      // Replaces whatever the previous case left over: of seven time-outs only five are used.
      printer.statuses = c.statuses;
      const int before = printer.attempts;
      result = printer_put_byte('Q');
      attempts = printer.attempts - before;
      // Ends the report at this same poll, so 'Q' is the only byte that can be recorded.
      keys.push_key(KEY_ESC);
    };
    g_setup.wide_printer_setup[0] = '\0';
    print_wide_report();
    end_print_job();
    EXPECT_EQ(attempts, c.attempts);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(printer.bytes, c.got_through ? "Q" : "");
  }
}

TEST_F(PrinterTest, TimedOutBytesAreLostAndPrintingGoesOn) {
  // Every third byte of the stream never gets through.
  keys.on_present = [&]() {
    // Seven answers serve three bytes: two get through at the first try and the third uses up all
    // five attempts. The queue is then empty, ready for the next three.
    if (printer.statuses.empty()) printer.statuses.assign({0, 0, 1, 1, 1, 1, 1});
  };
  EXPECT_EQ(print_as_results_screen(ReportKind::Narrow), 0);
  const std::string whole = stream(ReportKind::Narrow) + "\f";
  std::string kept;
  // Bytes 2, 5, 8 and so on are lost. The form feed counts as one more byte of the sequence.
  for (std::size_t i = 0; i < whole.size(); ++i)
    if (i % 3 != 2) kept += whole[i];
  EXPECT_EQ(printer.bytes, kept);
}

TEST_F(PrinterTest, NothingIsSentWithoutAnOpenJob) {
  // The result is 0, as for a byte that got through, although the destination is never asked.
  EXPECT_EQ(printer_put_byte(12), 0);
  end_print_job();
  EXPECT_EQ(printer.attempts, 0);
  EXPECT_EQ(printer.closed, 0);
}

TEST_F(PrinterTest, ADestinationThatCannotBeOpenedIsReportedAndNothingIsSent) {
  // Takes the fixture's recorder away, so the destination comes from the environment.
  use_print_destination(nullptr);
  const std::string missing = "qv-none/report.prn";
  // Were this folder there, the file could be opened and the test would prove nothing.
  ASSERT_FALSE(std::filesystem::exists("qv-none"));
  testing::ScopedEnv env("QUORVANT_PRINTER", ("file:" + missing).c_str());
  text_attr = 0x1B;
  // Queued beforehand, because the message waits for a key inside the call below.
  keys.push_key(uint16_t{'k'});
  std::string message;  // row 24 as the message waits for its key
  uint8_t message_attr = 0;
  keys.on_key = [&](uint16_t) {
    // The hook runs when the key is read, before row 24 is put back, so the message can still be
    // seen.
    message = row(24);
    message_attr = attr_at(24, 20);
  };
  // The same -1 as for Esc. The form feed and end_print_job that follow find no open job and do
  // nothing.
  EXPECT_EQ(print_as_results_screen(ReportKind::Wide), -1);
  EXPECT_EQ(keys.pending(), 0u);  // the message waited for its key
  const std::size_t at = message.find("Cannot print: ");
  ASSERT_NE(at, std::string::npos) << message;
  EXPECT_NE(message.find("report.prn: No such file or directory. Press any key.", at),
            std::string::npos)
      << message;
  EXPECT_EQ(message_attr, 0x1B);
  EXPECT_FALSE(std::filesystem::exists(missing));

  // However long the reason, the message fits the row and keeps why it failed.
  testing::ScopedEnv deep("QUORVANT_PRINTER", (missing + std::string(120, 'z')).c_str());
  keys.push_key(uint16_t{'k'});
  // The path is cut at its front: three dots, the last 18 'z' and the 27 characters of ": No such
  // file or directory" make up the 48.
  EXPECT_EQ(print_narrow_report(), -1);
  // 78 cells between the borders, 48 of them for the reason.
  EXPECT_EQ(message, " Cannot print: ..." + std::string(48 - 3 - 27, 'z') +
                         ": No such file or directory. Press any key. ");
  EXPECT_EQ(row(24), std::string(80, ' '));  // put back once the key came
}

TEST_F(PrinterTest, AnUnknownPrinterKindIsReported) {
  use_print_destination(nullptr);
  testing::ScopedEnv env("QUORVANT_PRINTER", "lpr:report.prn");
  keys.push_key(KEY_ENTER);
  std::string message;
  keys.on_key = [&](uint16_t) { message = row(24); };
  // A setting refused when the destination is made is shown in the same way as a file that cannot
  // be opened.
  EXPECT_EQ(print_wide_report(), -1);
  EXPECT_NE(message.find("Cannot print: unknown printer kind \"lpr\". Press any key."),
            std::string::npos)
      << message;
}

TEST_F(PrinterTest, ReportsAppendToTheDefaultFile) {
  testing::TempDir dir;
  use_print_destination(nullptr);
  testing::ScopedEnv env("QUORVANT_PRINTER", nullptr);
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  {
    // The inner block closes this stream, so its bytes are in the file before the reports append
    // to it.
    std::ofstream earlier("QUORVANT.PRN", std::ios::binary);
    earlier << "earlier print\f";
  }
  EXPECT_EQ(print_as_results_screen(ReportKind::Narrow), 0);
  EXPECT_EQ(print_as_results_screen(ReportKind::Wide), 0);
  std::filesystem::current_path(before);
  EXPECT_EQ(
      testing::read_file(dir / "QUORVANT.PRN"),
      "earlier print\f" + stream(ReportKind::Narrow) + "\f" + stream(ReportKind::Wide) + "\f");
}

}  // namespace
}  // namespace qv
