// The print queue route against a print server that the test runs itself on a loopback port.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "analysis/printer.h"
#include "analysis/reports.h"
#include "report_support.h"
#include "support/headless.h"
#include "support/print_server.h"

namespace qv {
namespace {

using testing::PrintServer;
using Clock = std::chrono::steady_clock;

// Each test prints the analysed example loan through the real report functions and then looks at
// what reached the other end. Tests other than the last start a server, point CUPS_SERVER at it
// and name a destination in QUORVANT_PRINTER. They print, call end_print_job to close the job, and
// compare the server's jobs with report_stream or with a file. Failures are read from `message`,
// which the key hook fills while the program waits. The loan, setup and results are globals shared
// with the report code, so SetUp fills them before each test.
class QueueTest : public testing::HeadlessTest {
 protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    g_setup = testing::example_setup();
    testing::analyse_example('S', g_setup, g_loan, g_results);
    // The hook runs when the program takes a key, so it copies the row while the message is still
    // on screen.
    keys.on_key = [this](uint16_t) { message = row(24); };
  }
  // A failed assertion can leave a job open, so it is closed here, while the environment members
  // below still hold. The hooks capture the fixture or a test's locals and must be cleared before
  // those are gone.
  void TearDown() override {
    end_print_job();
    keys.on_present = nullptr;
    keys.on_key = nullptr;
    HeadlessTest::TearDown();
  }

  // Client settings of the test's own, so that nothing of the user's applies.
  std::string message;  // row 24 as the last message waited for its key
  // Declared before home_env_, whose initialiser takes its path; members are built in this order
  // and destroyed in reverse.
  testing::TempDir home_;
  testing::ScopedEnv home_env_{"HOME", home_.path().c_str()};
  // The CUPS client library can take its default queue from PRINTER or LPDEST, which would change
  // where "cups:" prints.
  testing::ScopedEnv printer_env_{"PRINTER", nullptr};
  testing::ScopedEnv lpdest_env_{"LPDEST", nullptr};
};

TEST_F(QueueTest, EachReportIsOneRawJobOfItsBytes) {
  PrintServer server;
  const std::string why = server.start();
  // start() has three outcomes: text beginning with FAILED fails the test, other text skips it,
  // and an empty string means the server is up. rfind with position 0 is a starts-with check.
  if (why.rfind("FAILED", 0) == 0) FAIL() << why;
  if (!why.empty()) GTEST_SKIP() << "no print server to test against: " << why;
  testing::ScopedEnv cups("CUPS_SERVER", server.address().c_str());

  {
    testing::ScopedEnv printer("QUORVANT_PRINTER", "cups:capture");
    EXPECT_EQ(print_wide_report(), 0);
    // Byte 12 is the form feed, sent by the caller and not by the report, which is why jobs[0]
    // must end in "\f" and jobs[1] must not.
    printer_put_byte(12);
    end_print_job();
  }
  {
    testing::ScopedEnv printer("QUORVANT_PRINTER", "cups:");  // the default queue
    EXPECT_EQ(print_narrow_report(), 0);
    end_print_job();
  }
  {
    testing::ScopedEnv printer("QUORVANT_PRINTER", "cups:capture");
    // Every byte is followed by a poll, and every line begins with one: 301 polls are the
    // polls of the first 295 bytes and of the first six lines.
    keys.on_present = [this, polls = 0]() mutable {
      if (++polls == 301) keys.push_key(KEY_ESC);
    };
    // Escape makes the report return -1 but leaves the job open. The form feed still joins it and
    // end_print_job still sends it, so the third job is the first 295 bytes plus "\f".
    EXPECT_EQ(print_narrow_report(), -1);
    printer_put_byte(12);
    end_print_job();
  }
  const std::vector<std::string> jobs = server.jobs(3);
  // An assertion that stops the test, because the lines below index three jobs.
  ASSERT_EQ(jobs.size(), 3u) << server.log_text();
  // Raw, as a printer takes the bytes: a server that typed them as text would filter them.
  EXPECT_EQ(server.job_formats(3), std::vector<std::string>(3, "application/vnd.cups-raw"));
  EXPECT_EQ(jobs[0], report_stream(ReportKind::Wide, g_loan, g_setup, g_results) + "\f");
  EXPECT_EQ(jobs[1], report_stream(ReportKind::Narrow, g_loan, g_setup, g_results));
  EXPECT_EQ(jobs[2],
            report_stream(ReportKind::Narrow, g_loan, g_setup, g_results).substr(0, 295) + "\f");
}

// The same report goes once to the queue and once to a file. The queue's document must match the
// file byte for byte, so nothing that varies between two runs may enter the PDF.
TEST_F(QueueTest, APdfJobIsTheHandOutThatAPdfFileGets) {
  PrintServer server;
  const std::string why = server.start();
  if (why.rfind("FAILED", 0) == 0) FAIL() << why;
  if (!why.empty()) GTEST_SKIP() << "no print server to test against: " << why;
  testing::ScopedEnv cups("CUPS_SERVER", server.address().c_str());
  testing::TempDir dir;
  for (const std::string& setting :
       {std::string("cups-pdf:capture"), "pdf:" + (dir / "same.pdf")}) {
    testing::ScopedEnv printer("QUORVANT_PRINTER", setting.c_str());
    EXPECT_EQ(print_narrow_report(), 0);
    printer_put_byte(12);
    end_print_job();
  }
  // Two reports were printed, but the "pdf:" one went to disk, so one job is expected.
  const std::vector<std::string> jobs = server.jobs(1);
  ASSERT_EQ(jobs.size(), 1u) << server.log_text();
  EXPECT_EQ(jobs[0].substr(0, 5), "%PDF-");
  EXPECT_NE(server.log_text().find("application/pdf"), std::string::npos) << server.log_text();
  EXPECT_EQ(server.job_formats(1), std::vector<std::string>{"application/pdf"});
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole PDF documents.
  EXPECT_TRUE(jobs[0] == testing::read_file(dir / "same.pdf"));
}

TEST_F(QueueTest, APdfJobForAQueueThatDoesNotExistIsReported) {
  PrintServer server;
  const std::string why = server.start();
  if (why.rfind("FAILED", 0) == 0) FAIL() << why;
  if (!why.empty()) GTEST_SKIP() << "no print server to test against: " << why;
  testing::ScopedEnv cups("CUPS_SERVER", server.address().c_str());
  testing::ScopedEnv printer("QUORVANT_PRINTER", "cups-pdf:nosuch");
  // The key is queued first because the error message waits for one inside the print call.
  keys.push_key(KEY_ENTER);
  EXPECT_EQ(print_narrow_report(), -1);
  end_print_job();
  EXPECT_NE(message.find("Cannot print: no print queue \"nosuch\""), std::string::npos) << message;
  EXPECT_TRUE(server.no_job_arrives());
}

TEST_F(QueueTest, AQueueThatDoesNotExistIsReported) {
  PrintServer server;
  const std::string why = server.start();
  if (why.rfind("FAILED", 0) == 0) FAIL() << why;
  if (!why.empty()) GTEST_SKIP() << "no print server to test against: " << why;
  testing::ScopedEnv cups("CUPS_SERVER", server.address().c_str());
  testing::ScopedEnv printer("QUORVANT_PRINTER", "cups:nosuch");
  keys.push_key(KEY_ENTER);
  EXPECT_EQ(print_wide_report(), -1);
  // After the failed report a form feed is still accepted with 0, and no job may come of it.
  EXPECT_EQ(printer_put_byte(12), 0);
  end_print_job();
  EXPECT_NE(message.find("Cannot print: no print queue \"nosuch\""), std::string::npos) << message;
  EXPECT_TRUE(server.no_job_arrives());
}

TEST_F(QueueTest, ThePrintingScreenSaysWhereTheReportGoes) {
  PrintServer server;
  const std::string why = server.start();
  if (why.rfind("FAILED", 0) == 0) FAIL() << why;
  if (!why.empty()) GTEST_SKIP() << "no print server to test against: " << why;
  testing::ScopedEnv cups("CUPS_SERVER", server.address().c_str());
  const struct {
    const char* setting;
    std::string line;
  } cases[] = {{"cups:capture", "Sending the report to the print queue..."},
               {"cups-pdf:capture", "Sending the PDF hand-out to the print queue..."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    testing::ScopedEnv printer("QUORVANT_PRINTER", c.setting);
    std::string shown;
    keys.on_present = [&] {
      // Keeps the first non-empty row 13 and ignores later repaints.
      if (shown.empty()) shown = row(13);
    };
    EXPECT_EQ(print_narrow_report(), 0);
    end_print_job();
    // The hook refers to `shown`, which ends with this pass of the loop.
    keys.on_present = nullptr;
    EXPECT_EQ(shown, testing::centred_row(c.line, " "));
  }
  EXPECT_EQ(server.jobs(2).size(), 2u) << server.log_text();
}

TEST_F(QueueTest, ALongReasonIsCutAtAWordAndKeepsThePrompt) {
  PrintServer server;
  const std::string why = server.start();
  if (why.rfind("FAILED", 0) == 0) FAIL() << why;
  if (!why.empty()) GTEST_SKIP() << "no print server to test against: " << why;
  testing::ScopedEnv cups("CUPS_SERVER", server.address().c_str());
  testing::ScopedEnv printer("QUORVANT_PRINTER",
                             "cups:Second-floor printer by the window of the branch office");
  keys.push_key(KEY_ENTER);
  EXPECT_EQ(print_wide_report(), -1);
  // 48 of the 78 cells between the borders are left for the reason; whatever the server adds
  // comes after the cut.
  const std::string shown =
      "Cannot print: no print queue \"Second-floor printer by the... Press any key.";
  // "Cannot print: " takes 14 cells and ". Press any key." 16, which leaves 48 of 78. The reason
  // up to "by the" is 43 characters, 46 with the dots; adding " window" would make 53, so the cut
  // falls before it.
  EXPECT_EQ(message, testing::centred_row(shown, " "));
  EXPECT_TRUE(server.no_job_arrives());
}

TEST_F(QueueTest, NoServerIsReported) {
  // The port was free when asked for, so no print server should answer there.
  testing::ScopedEnv cups(
      "CUPS_SERVER", ("127.0.0.1:" + std::to_string(PrintServer::free_loopback_port())).c_str());
  testing::ScopedEnv printer("QUORVANT_PRINTER", "cups:");
  keys.push_key(KEY_ENTER);
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(print_narrow_report(), -1);
  // The limit covers the whole call, message and key included, so a client that kept retrying the
  // connection would fail here. The steady clock is not moved by changes to the system time.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  // "cups:" names no queue, so the message speaks of the default queue and quotes no name.
  EXPECT_NE(message.find("Cannot print: no default print queue"), std::string::npos) << message;
  EXPECT_NE(message.find(". Press any key."), std::string::npos) << message;
}

}  // namespace
}  // namespace qv
