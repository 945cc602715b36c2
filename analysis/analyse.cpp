// The analysis key of the entry screen: one fill-in, or the full analysis and its results.
#include "analysis/analyse.h"

#include <string>

#include "analysis/engine.h"
#include "analysis/results_screen.h"
#include "app/records.h"
#include "app/screens.h"
#include "app/title.h"
#include "platform/palette.h"
#include "screen/console.h"
#include "screen/message.h"
#include "screen/screen_file.h"

namespace qv {

namespace {

constexpr const char* kNoPayment = "The payment cannot be computed without a rate and a term.";
constexpr const char* kNoPaymentAtZero =
    "At 0% the payment is not filled in: type the P&I payment.";
constexpr int kMessageRow = 24;  // the key line: its prompt gives way to the message's own
constexpr uint8_t kMessageAttr = palette::kNotice;

// A principal equal to the loan amount after payments were made is most often the copy the
// loan amount's Enter made: the saving would be overstated. Asked once for each such loan.
bool principal_questioned(AnalysisKey& key) {
  const LoanInput& loan = g_loan;
  const bool suspect = loan.payments_made > 0 && loan.principal_remaining != 0 &&
                       loan.principal_remaining == loan.original_loan_amount &&
                       loan.pi_payment != 0;
  if (!suspect) {
    key.questioned = false;
    return false;
  }
  if (key.questioned && key.amount == loan.original_loan_amount &&
      key.principal == loan.principal_remaining && key.payments_made == loan.payments_made)
    return false;  // asked already: analysed as typed
  key = {true, loan.original_loan_amount, loan.principal_remaining, loan.payments_made};
  show_message(kMessageRow, kMessageAttr,
               "Principal is the loan amount after " + std::to_string(loan.payments_made) +
                   " payments; F9 keeps it.");
  return true;
}

// The principal the key would derive is below zero: the payments made pay the loan off.
bool paid_off_already() {
  if (g_loan.pi_payment == 0 || g_loan.principal_remaining != 0) return false;
  const std::string refusal = paid_off_refusal(g_loan);
  if (refusal.empty()) return false;
  show_message(kMessageRow, kMessageAttr, refusal);
  return true;
}

}  // namespace

void analyse_plan(AnalysisKey& key) {
  show_screen(ProgramScreen::Analysing);
  draw_title();
  set_cursor(24, 48);
  // A negative figure would be analysed into nonsense; the loan is left as it is.
  if (const char* field = negative_input(g_loan)) {
    const std::string text = std::string("The ") + field + " cannot be negative.";
    show_message(kMessageRow, kMessageAttr, text);
    return;
  }
  if (paid_off_already() || principal_questioned(key)) return;
  switch (analysis_step(g_loan, g_setup, g_results)) {
    case AnalysisStep::Analysed:
      set_cursor(1, 1);
      run_results_screen();
      break;
    case AnalysisStep::PaymentImpossible: {
      // Without a rate or a term there is no payment to fill in; the officer is told so
      // rather than shown an unchanged screen.
      show_message(
          kMessageRow, kMessageAttr,
          g_loan.annual_rate == 0 && g_loan.original_term != 0 ? kNoPaymentAtZero : kNoPayment);
      break;
    }
    case AnalysisStep::PaymentFilled:
    case AnalysisStep::PrincipalFilled:
      break;
  }
}

}  // namespace qv
