// The results screen of an analysis and its two report commands.
#include "analysis/results_screen.h"

#include <cstring>

#include "analysis/money.h"
#include "analysis/printer.h"
#include "app/records.h"
#include "app/screens.h"
#include "app/title.h"
#include "platform/palette.h"
#include "platform/print_dest.h"
#include "screen/console.h"
#include "screen/keyboard.h"
#include "screen/message.h"
#include "screen/screen_file.h"
#include "screen/screen_loop.h"

namespace qv {

namespace {

void draw_results() {
  show_screen(g_loan.plan == 'S' ? ProgramScreen::SemiMonthlyResults
                                 : ProgramScreen::BiWeeklyResults);
  draw_title();
  const struct {
    int row;
    int centre;
    double amount;
  } figures[] = {
      {9, 26, g_loan.total_monthly_payment},   {9, 59, g_loan.plan_payment},
      {13, 23, g_loan.total_monthly_interest}, {13, 58, g_loan.total_plan_interest},
      {17, 41, g_loan.total_interest_saved},   {21, 41, g_results.rounding},
  };
  for (const auto& f : figures) {
    char text[64];
    format_amount(f.amount, text, 2);
    const int len = static_cast<int>(std::strlen(text));
    set_cursor(f.row, f.centre - len / 2);
    screen_printf("%s", text);
  }
  set_cursor(26, 1);  // below the screen: no cursor while the figures are read
}

constexpr int kNoticeRow = 22;  // the blank row above the key line
constexpr uint8_t kNoticeAttr = palette::kNotice;

// The form feed follows a stopped report too, so the next one starts on a fresh page.
void print_report(PrintSession& session, platform::ReportKind kind) {
  session.print_report(kind);
  const int16_t form_feed =
      kind == platform::ReportKind::Wide ? g_setup.wide_form_feed : g_setup.narrow_form_feed;
  if (form_feed == 'y') session.put_byte(12);
  session.end_job();
}

// Whatever the destination made of the part that was sent, the officer learns that the
// report is not whole.
void show_stopped_notice() {
  put_centred(kNoticeRow, kNoticeAttr, "Printing stopped.");
}

}  // namespace

void run_results_screen() {
  PrintSession session;  // the destination comes from the environment at every report
  bool printed = false;
  auto draw = [&printed, &session] {
    draw_results();
    if (printed && session.report_stopped()) show_stopped_notice();
  };
  run_screen_loop(draw, get_key, [&printed, &session](KeyCode key) {
    switch (key) {
      case KEY_ESC:
        return AfterKey::Leave;
      case KEY_F8:
        print_report(session, platform::ReportKind::Narrow);
        printed = true;
        return AfterKey::Redraw;
      case KEY_F9:
        print_report(session, platform::ReportKind::Wide);
        printed = true;
        return AfterKey::Redraw;
      default:
        return AfterKey::Stay;
    }
  });
}

}  // namespace qv
