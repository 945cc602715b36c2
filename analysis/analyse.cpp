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
constexpr int kMessageRow = 24;  // the key line: its prompt gives way to the message's own
constexpr uint8_t kMessageAttr = palette::kNotice;

}  // namespace

void analyse_plan() {
  show_screen(ProgramScreen::Analysing);
  draw_title();
  set_cursor(24, 48);
  // A negative figure would be analysed into nonsense; the loan is left as it is.
  if (const char* field = negative_input(g_loan)) {
    const std::string text = std::string("The ") + field + " cannot be negative.";
    show_message(kMessageRow, kMessageAttr, text);
    return;
  }
  switch (analysis_step(g_loan, g_setup, g_results)) {
    case AnalysisStep::Analysed:
      set_cursor(1, 1);
      run_results_screen();
      break;
    case AnalysisStep::PaymentImpossible: {
      // Without a rate or a term there is no payment to fill in; the officer is told so
      // rather than shown an unchanged screen.
      show_message(kMessageRow, kMessageAttr, kNoPayment);
      break;
    }
    case AnalysisStep::PaymentFilled:
    case AnalysisStep::PrincipalFilled:
      break;
  }
}

}  // namespace qv
