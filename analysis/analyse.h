// The analysis key of the entry screen: one fill-in, or the full analysis and its results.
#pragma once

#include "app/records.h"

namespace qv {

// What the analysis key keeps between presses on one entry screen: the loan whose principal
// it last questioned, so that a second press without a change analyses it as typed.
struct AnalysisKey {
  bool questioned = false;
  double amount = 0, principal = 0;
  int16_t payments_made = 0;
};

// Shows the analysing screen and takes one step on g_loan: fills in the payment or the
// principal remaining and returns, or simulates both plans and runs the results screen.
// A loan it cannot take, or whose principal looks untouched since the loan amount was
// copied into it, gets a message on the key line instead.
void analyse_plan(AnalysisKey& key);

}  // namespace qv
