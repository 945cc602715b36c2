// The printing screen and the results screen around a report, for each kind of destination.
#include <string>

#include "support/program_fixture.h"
#include "support/scoped_env.h"

namespace qv {
namespace {

using PrintingScreenTest = testing::ProgramTest;

const std::string kBar = "\xBA";

// Row 13 of the printing screen as the screen file has it.
const std::string kScreensOwn =
    kBar + "     Check that the printer is switched on, on line and loaded with paper.    " + kBar;

const struct {
  const char* setting;
  std::string row;  // row 13 of the printing screen
} kRoutes[] = {
    {nullptr, kScreensOwn},
    {"device:/dev/null", kScreensOwn},
    {"file:hand-out.prn", testing::centred_row("Adding the report to the print file...")},
    {"hand-out.prn", testing::centred_row("Adding the report to the print file...")},
    {"pdf:hand-out.pdf", testing::centred_row("Writing the PDF hand-out...")},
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
    EXPECT_EQ(text_of(shots[whole], 22, 1, 80), testing::centred_row(""));
    EXPECT_EQ(text_at(22, 1, 80), testing::centred_row(""));
  }
}

}  // namespace
}  // namespace qv
