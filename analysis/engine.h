// The plan analysis: the fill-ins and the 360-month simulation of both plans.
#pragma once

#include "app/records.h"

namespace qv {

enum class AnalysisStep {
  PaymentFilled,      // pi_payment was 0 and has been computed
  PaymentImpossible,  // pi_payment was 0 and rate or term gives no finite payment: unchanged
  PrincipalFilled,    // principal_remaining was 0 and has been derived
  Analysed,           // both plans simulated; results in the loan and in `results`
};

// When each plan's balance first reaches zero: month 1-360, or 0 when it does not.
struct PayoffMonths {
  int monthly = 0;
  int plan = 0;
};

// What one press of the analysis key does to the loan, without any screen.
AnalysisStep analysis_step(LoanInput& loan, const SetupRecord& setup, PlanResults& results,
                           PayoffMonths* payoff = nullptr);
// The full analysis alone (the payments, the simulation and the totals).
void simulate_plans(LoanInput& loan, const SetupRecord& setup, PlanResults& results,
                    PayoffMonths* payoff = nullptr);

}  // namespace qv
