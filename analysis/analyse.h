// The analysis key of the entry screen: one fill-in, or the full analysis and its results.
#pragma once

namespace qv {

// Shows the analysing screen and takes one step on g_loan: fills in the payment or the
// principal remaining and returns, or simulates both plans and runs the results screen.
void analyse_plan();

}  // namespace qv
