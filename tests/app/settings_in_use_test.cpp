// The settings as the officer edits them and as the reports use them, through the real
// screens: each settings field edits its own setting, each report sends its own form feed.
#include <cstring>
#include <string>
#include <utility>

#include "analysis/reports.h"
#include "app/records.h"
#include "app/settings_file.h"
#include "support/program_fixture.h"
#include "support/scoped_env.h"

namespace qv {
namespace {

using SettingsInUseTest = testing::ProgramTest;
using testing::read_file;

TEST_F(SettingsInUseTest, EachSettingsFieldEditsItsOwnSetting) {
  // What is typed into each field in turn; a yes/no field moves on by itself once answered.
  const char* const typed[] = {
      "4.5",   // draft fee
      "7.25",  // credit rate
      "120",   // wide page width
      "3",     // wide top lines
      "#W",    // wide printer string
      "n",     // wide form feed
      "96",    // narrow page width
      "4",     // narrow top lines
      "@N",    // narrow printer string
      "n",     // narrow form feed
  };
  keys.push_key(KEY_F2);
  for (const char* text : typed) {
    keys.type(text);
    if (std::strcmp(text, "n") != 0) keys.push_key(KEY_ENTER);
  }
  keys.push_key(KEY_F9);
  ASSERT_EQ(run(), kStillRunning);

  SetupRecord want = make_builtin_setup();
  ASSERT_NE(want.wide_form_feed, 'n');
  ASSERT_NE(want.narrow_form_feed, 'n');
  want.draft_fee = 4.5;
  want.credit_rate = 7.25;
  want.wide_width = 120;
  want.wide_top_lines = 3;
  std::strcpy(want.wide_printer_setup, "#W");
  want.wide_form_feed = 'n';
  want.narrow_width = 96;
  want.narrow_top_lines = 4;
  std::strcpy(want.narrow_printer_setup, "@N");
  want.narrow_form_feed = 'n';
  const auto bytes = [](const SetupRecord& s) {
    uint8_t b[kSetupRecordBytes];
    setup_to_bytes(s, b);
    return std::string(reinterpret_cast<char*>(b), sizeof b);
  };
  EXPECT_EQ(bytes(g_setup), bytes(want));
  SetupRecord saved = make_builtin_setup();
  ASSERT_TRUE(read_settings_file(kSettingsFileName, saved).ok);
  EXPECT_EQ(bytes(saved), bytes(want));
}

// F9 prints the wide report and F8 the narrow one, each followed by a form feed only when
// that report's own setting says so.
TEST_F(SettingsInUseTest, EachReportSendsItsOwnFormFeed) {
  for (const auto& [wide, narrow] : {std::pair{'y', 'n'}, std::pair{'n', 'y'}}) {
    SCOPED_TRACE(std::string("wide ") + wide + ", narrow " + narrow);
    std::filesystem::remove("out.prn");
    g_setup = make_builtin_setup();
    g_setup.wide_form_feed = wide;
    g_setup.narrow_form_feed = narrow;
    ASSERT_TRUE(save_settings().ok);
    testing::ScopedEnv printer("QUORVANT_PRINTER", "file:out.prn");

    testing::type_worked_loan(keys);
    keys.push_keys({KEY_F9, KEY_F9});  // the payment filled in, then the results
    // Each report key once the results screen waits again: a key queued earlier would be
    // taken by the print running before it.
    const uint16_t next[] = {KEY_F9, KEY_F8, 0x2D78};
    std::size_t given = 0;
    keys.on_present = [&] {
      if (keys.pending() > 0 || given == std::size(next)) return;
      if (row(24).find("F8 Print narrow report") == std::string::npos) return;
      keys.push_key(next[given++]);
    };
    ASSERT_EQ(run(), kStillRunning);
    keys.on_present = nullptr;
    ASSERT_EQ(given, std::size(next));

    const std::string expected =
        report_stream(ReportKind::Wide, g_loan, g_setup, g_results) + (wide == 'y' ? "\f" : "") +
        report_stream(ReportKind::Narrow, g_loan, g_setup, g_results) + (narrow == 'y' ? "\f" : "");
    EXPECT_EQ(read_file("out.prn"), expected);
  }
}

}  // namespace
}  // namespace qv
