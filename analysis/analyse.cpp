// The analysis key of the entry screen: one fill-in, or the full analysis and its results.
#include "analysis/analyse.h"

#include <cstring>

#include "analysis/engine.h"
#include "analysis/results_screen.h"
#include "app/records.h"
#include "app/title.h"
#include "screen/console.h"
#include "screen/keyboard.h"
#include "screen/screen_file.h"

namespace qv {

namespace {

constexpr const char* kNoPayment =
    "The payment cannot be computed without an interest rate and a term. Press any key.";

}  // namespace

void analyse_plan() {
  show_screen(g_screen_handle, 3);
  draw_title();
  set_cursor(24, 48);
  switch (analysis_step(g_loan, g_setup, g_results)) {
    case AnalysisStep::Analysed:
      set_cursor(1, 1);
      run_results_screen();
      break;
    case AnalysisStep::PaymentImpossible: {
      // Without a rate or a term there is no payment to fill in; the officer is told so
      // rather than shown an unchanged screen.
      const int len = static_cast<int>(std::strlen(kNoPayment));
      put_field(24, 41 - len / 2, len, kNoPayment);
      set_cursor(24, 41 - len / 2 + len);
      get_key();
      break;
    }
    case AnalysisStep::PaymentFilled:
    case AnalysisStep::PrincipalFilled:
      break;
  }
}

}  // namespace qv
