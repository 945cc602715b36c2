// The loan entry screen and its commands: settings, clear, analyse, leave.
#include "app/entry_screen.h"

#include "analysis/analyse.h"
#include "analysis/money.h"
#include "app/form_tables.h"
#include "app/records.h"
#include "app/screens.h"
#include "app/settings_file.h"
#include "app/settings_screens.h"
#include "app/title.h"
#include "platform/palette.h"
#include "screen/confirm.h"
#include "screen/console.h"
#include "screen/keyboard.h"
#include "screen/message.h"
#include "screen/screen_loop.h"

namespace qv {

namespace {

constexpr int kLoanAmountEntry = 1;
constexpr int kPrincipalEntry = 3;

void draw_entry_screen() {
  install_key_table(kEntryKeyTable);
  draw_fields(kEntryFirst, kEntryLast, form_fields, screen_number(ProgramScreen::LoanEntry));
  draw_title();
  char text[64];
  format_amount(g_loan.total_monthly_payment, text, 2);
  set_cursor(21, 49);
  screen_printf("%9s", text);
  format_amount(g_loan.plan_payment, text, 2);
  set_cursor(22, 49);
  screen_printf("%9s", text);
}

// The loan amount just entered becomes the principal remaining. The field is blanked first
// because drawing a number writes only its own digits.
void copy_loan_amount() {
  g_loan.principal_remaining = g_loan.original_loan_amount;
  const FieldDesc& field = form_fields[kPrincipalEntry];
  {
    const TextAttrGuard blank_attr(field_attr);
    put_field(field.row, field.col, field.width, "");
  }
  draw_fields(kPrincipalEntry, kPrincipalEntry, form_fields, kNoScreen);
}

}  // namespace

void run_entry_screen(const char* start_message) {
  text_attr = palette::kScreenText;
  int current = kEntryFirst;
  bool told = false;
  AnalysisKey analysis_key;
  run_screen_loop(
      [&] {
        draw_entry_screen();
        // Once, so the officer knows the settings in force are not all the file's, or that no
        // file gave them and the sample letterhead would reach a client.
        if (!told && start_message != nullptr) show_message(24, palette::kFailure, start_message);
        told = true;
      },
      [&] { return run_form(kEntryFirst, kEntryLast, current, form_fields, kEntryExitKeys); },
      [&](KeyCode key) {
        switch (key) {
          case KEY_F2:
            run_settings_screen();
            return AfterKey::Redraw;
          case KEY_F3:
            // The next client's name is typed next: the cursor goes back to its field.
            g_loan = g_blank_loan;
            current = kEntryFirst;
            return AfterKey::Redraw;
          case KEY_F9:
            analyse_plan(analysis_key);
            return AfterKey::Redraw;
          case KEY_ESC:
            return confirm("You have just requested to exit program!") == 'y' ? AfterKey::Leave
                                                                              : AfterKey::Stay;
          case KEY_ENTER:
          case KEY_PAD_PLUS:
          case 0:
            // The loan amount carries the return mark, so the driver has already moved on.
            if (current == kLoanAmountEntry + 1) copy_loan_amount();
            return AfterKey::Stay;
          default:
            return AfterKey::Stay;
        }
      });
}

}  // namespace qv
