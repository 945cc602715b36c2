// The printing screen and the results screen around a report, for each kind of destination.
#include <filesystem>
#include <string>
#include <vector>

#include "platform/palette.h"
#include "platform/print_delivery.h"
#include "support/print_server.h"
#include "support/program_fixture.h"
#include "support/scoped_env.h"

namespace qv {
namespace {

using testing::read_file;
using testing::write_file;

using PrintingScreenTest = testing::ProgramTest;

const std::string kBar = "\xBA";

// Row 13 of the printing screen as the screen file has it.
const std::string kScreensOwn =
    kBar + "     Check that the printer is switched on, on line and loaded with paper.    " + kBar;

const struct {
  const char* setting;
  std::string row;   // row 13 of the printing screen
  std::string went;  // the results screen's row 22 after the whole narrow report
} kRoutes[] = {
    {nullptr, kScreensOwn, "Narrow report written to QUORVANT.PRN"},
    {"device:/dev/null", kScreensOwn, "Narrow report sent to /dev/null"},
    {"file:hand-out.prn", testing::centred_row("Adding the report to the print file..."),
     "Narrow report written to hand-out.prn"},
    {"hand-out.prn", testing::centred_row("Adding the report to the print file..."),
     "Narrow report written to hand-out.prn"},
    {"pdf:hand-out.pdf", testing::centred_row("Writing the PDF hand-out..."),
     "Narrow report saved as hand-out.pdf"},
};

TEST_F(PrintingScreenTest, EachDestinationHasItsLineAndAStoppedReportSaysSo) {
  for (const auto& r : kRoutes) {
    SCOPED_TRACE(r.setting ? r.setting : "(default)");
    shots.clear();
    testing::ScopedEnv printer("QUORVANT_PRINTER", r.setting);
    testing::type_worked_loan(keys);
    keys.push_keys({KEY_F9, KEY_F9});  // the payment filled in, then the results
    keys.push_key(KEY_F9);
    const std::size_t printing = next_key();
    keys.push_key(KEY_ESC);  // seen at the first poll, before any byte is sent
    const std::size_t stopped = next_key();
    keys.push_key(KEY_F8);  // the narrow report, whole
    const std::size_t whole = next_key();
    keys.push_key(0x2D78);  // a key that changes nothing
    ASSERT_EQ(run(), kStillRunning);

    EXPECT_EQ(text_of(shots[printing], 13, 1, 80), r.row);
    EXPECT_EQ(text_of(shots[stopped], 22, 1, 80), testing::centred_row("Printing stopped."));
    EXPECT_TRUE(shows_screen(shots[stopped], 2, {2, 9, 13, 17, 21, 22}));
    // The key after the report was read by the printing loop, before the notice came.
    EXPECT_EQ(text_of(shots[whole], 22, 1, 80), testing::centred_row(""));
    EXPECT_EQ(text_at(22, 1, 80), testing::centred_row(r.went));
    EXPECT_TRUE(attrs_are(22, 2, 78, palette::kNotice));
  }
}

// The worked loan for Jane Doe, on its results screen.
void to_results(platform::HeadlessBackend& keys) {
  keys.type("Jane Doe");
  testing::type_worked_loan(keys);
  keys.push_keys({KEY_F9, KEY_F9});
}

// A place that does not fit loses its start; the file's own name stays. A job that cannot be
// delivered keeps its message, and then the row is as the screen has it.
TEST_F(PrintingScreenTest, TheNoticeNamesThePlaceAsTheDestinationUsedIt) {
  const std::string deep = "reports-kept-for-the-branch-office/in-the-second-building-by-the-lake";
  std::filesystem::create_directories(folder_ / deep);
  write_file(folder_ / "hand-out.pdf", "kept");
  const struct {
    std::string setting;
    std::string went;  // empty: the job is not delivered
  } cases[] = {
      {"pdf:hand-out.pdf", "Wide report saved as hand-out-2.pdf"},
      {"file:" + deep + "/wide.prn",
       "Wide report written to .../in-the-second-building-by-the-lake/wide.prn"},
      {"device:/dev/full", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    shots.clear();
    testing::ScopedEnv printer("QUORVANT_PRINTER", c.setting.c_str());
    to_results(keys);
    keys.push_key(KEY_F9);
    if (c.went.empty()) {
      keys.pass_time();  // so that the printing loop sees no key
      keys.push_key(KEY_ENTER);
    }
    const std::size_t message = next_key() - 1;
    ASSERT_EQ(run(), kStillRunning);
    if (c.went.empty()) {
      EXPECT_NE(text_of(shots[message], 24, 1, 80).find("Cannot print: /dev/full: No space"),
                std::string::npos);
      EXPECT_TRUE(shows_screen(screen(), 2, {2, 9, 13, 17, 21}));
    } else {
      EXPECT_EQ(text_at(22, 1, 80), testing::centred_row(c.went));
    }
  }
}

// In a folder the PDF gets a name of its own, and the notice gives that name in the screen's
// code page; the browser is given the same words for the file, in UTF-8 as the name is.
TEST_F(PrintingScreenTest, TheNoticeNamesThePdfTheFolderMade) {
  std::filesystem::create_directory(folder_ / "reports");
  testing::ScopedEnv printer("QUORVANT_PRINTER", "pdf:reports/");
  keys.type("Jos");
  keys.push_key(0x0082);  // e with acute
  keys.type(" Doe");
  testing::type_worked_loan(keys);
  keys.push_keys({KEY_F9, KEY_F9, KEY_F9});
  ASSERT_EQ(run(), kStillRunning);

  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder_ / "reports"))
    names.push_back(entry.path().filename().string());
  ASSERT_EQ(names.size(), 1u);
  const std::string& name = names[0];
  const std::string client = "Jos\xC3\xA9-Doe";
  ASSERT_EQ(name.rfind(client + "_wide_", 0), 0u) << name;
  EXPECT_EQ(text_at(22, 1, 80),
            testing::centred_row("Wide report saved as Jos\x82-Doe" + name.substr(client.size())));
  EXPECT_EQ(platform::saved_pdf_sentence(name), "Wide report saved as " + name);
}

TEST_F(PrintingScreenTest, TheNoticeNamesTheQueueOrTheDefaultPrinter) {
  testing::PrintServer server;
  const std::string why = server.start();
  if (why.rfind("FAILED", 0) == 0) FAIL() << why;
  if (!why.empty()) GTEST_SKIP() << "no print server to test against: " << why;
  testing::ScopedEnv cups("CUPS_SERVER", server.address().c_str());
  // Client settings of the test's own, so that nothing of the user's applies.
  testing::ScopedEnv home("HOME", folder_.c_str());
  testing::ScopedEnv lpdest("LPDEST", nullptr);
  testing::ScopedEnv default_printer("PRINTER", nullptr);
  const struct {
    const char* setting;
    const char* went;
  } cases[] = {
      {"cups:capture", "Narrow report sent to capture"},
      {"cups:", "Narrow report sent to the default printer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    testing::ScopedEnv printer("QUORVANT_PRINTER", c.setting);
    to_results(keys);
    keys.push_key(KEY_F8);
    ASSERT_EQ(run(), kStillRunning);
    EXPECT_EQ(text_at(22, 1, 80), testing::centred_row(c.went));
  }
  EXPECT_EQ(server.jobs(2).size(), 2u) << server.log_text();
}

// The notice stays until the next key, which then does what it always does, or until its time
// is up; either way the row is left as the screen has it.
TEST_F(PrintingScreenTest, TheNoticeGoesWithTheNextKeyOrWhenItsTimeIsUp) {
  const std::string notice = testing::centred_row("Wide report written to QUORVANT.PRN");
  for (const bool time_passes : {false, true}) {
    SCOPED_TRACE(time_passes ? "time up" : "next key");
    shots.clear();
    to_results(keys);
    keys.push_key(KEY_F9);
    std::size_t after = 0;  // the shot of the key after the wide report
    const auto then = [this, &after] {
      after = next_key();
      keys.push_keys({0x2D78, KEY_F8});  // a key that changes nothing, then the narrow report
    };
    if (time_passes) {
      keys.pass_time();  // the printing loop sees no key before it
      then();
    } else {
      // Typed once the notice is up: a key queued before is read by the printing loop.
      keys.on_present = [this, &notice, &after, &then] {
        if (after == 0 && row(22) == notice) then();
      };
    }
    ASSERT_EQ(run(), kStillRunning);
    keys.on_present = nullptr;

    ASSERT_NE(after, 0u);
    ASSERT_EQ(shots.size(), after + 2);
    if (time_passes)
      EXPECT_TRUE(shows_screen(shots[after], 2, {2, 9, 13, 17, 21}));
    else
      EXPECT_EQ(text_of(shots[after], 22, 1, 80), notice);
    EXPECT_TRUE(shows_screen(shots[after + 1], 2, {2, 9, 13, 17, 21}));
    EXPECT_EQ(text_at(22, 1, 80), testing::centred_row("Narrow report written to QUORVANT.PRN"));
  }
}

}  // namespace
}  // namespace qv
