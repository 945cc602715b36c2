// The many-loan simulation's inner loop: a group of loans side by side, one lane each.
#pragma once

#include <span>

#include "analysis/engine.h"
#include "app/records.h"

namespace qv::lanes {

// Loans simulated together by one pass of the month loop.
inline constexpr int kGroup = 8;

// One group's figures in lane order. Everything a lane needs that stays fixed for the run is
// computed before the loop, exactly as the one-loan simulation computes it.
struct Group {
  // Inputs.
  double rate[kGroup];         // annual_rate / 1200
  double pi[kGroup];           // pi_payment
  double pp[kGroup];           // pi_payment + additional_principal
  double pp_12[kGroup];        // pp / 12, semi-monthly only
  double impounds_12[kGroup];  // impounds / 12, semi-monthly only
  double credit[kGroup];       // the rounded half-yearly credit before its cap
  double start[kGroup];        // principal_remaining
  long long semi[kGroup];      // all ones for a semi-monthly loan, else 0
  // Outputs: the four yearly sums and the balances at each year end.
  double monthly_interest[kYears][kGroup];
  double monthly_principal[kYears][kGroup];
  double monthly_balance[kYears][kGroup];
  double plan_interest[kYears][kGroup];
  double plan_principal[kYears][kGroup];
  double plan_balance[kYears][kGroup];
  double monthly_payoff[kGroup];  // first month at or below zero, 0 when none
  double plan_payoff[kGroup];
};

// The principal fill-in of a group: each lane's balance after its count of payments.
struct PrincipalGroup {
  double rate[kGroup];      // annual_rate / 1200
  double pi[kGroup];        // pi_payment
  double balance[kGroup];   // in: original_loan_amount; out: the derived principal_remaining
  double payments[kGroup];  // payments_made, 0 when none
};

// The month loop for every lane of `group`, in the widest form the processor runs.
void run_generic(Group& group);
void run_avx2(Group& group);  // needs AVX2 and FMA
void derive_generic(PrincipalGroup& group);
void derive_avx2(PrincipalGroup& group);

enum class Loop { Generic, Avx2 };
// Whether this processor runs the AVX2 loop.
bool avx2_available();
// simulate_plans_many with the given loop, for comparing the two.
void simulate_plans_many(Loop loop, const SetupRecord& setup, std::span<const LoanRun> runs);
void derive_principals_many(Loop loop, std::span<LoanInput* const> loans);

}  // namespace qv::lanes
