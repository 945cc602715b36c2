// The many-loan simulation's inner loop: a group of loans side by side, one lane each.
#pragma once

#include <span>

#include "analysis/engine.h"
#include "app/records.h"

namespace qv::lanes {

// Loans simulated together by one pass of the month loop.
inline constexpr int kGroup = 8;

// Whether the month loop takes the loan: finite figures none of which is negative, a rate of
// at most 60 % and a balance of at most a trillion, and a payment that covers the first month's
// interest, so that the balance never grows. Any other loan goes through the one-loan engine.
bool plain_loan(const LoanInput& loan, double credit);

// One group's figures in lane order, every lane a plain loan. Everything a lane needs that stays
// fixed for the run is computed before the loop, exactly as the one-loan simulation computes it.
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
  // Where each lane's yearly figures go, all eight of every year, as the one-loan engine writes
  // them; a lane past the last loan has one of its own.
  PlanResults* results[kGroup];
  // Outputs besides: the loan's totals, each the sum of its yearly figures in year order.
  double total_monthly_interest[kGroup];
  double total_plan_interest[kGroup];
  double total_monthly_principal[kGroup];  // before the rounding is added
  double total_plan_principal[kGroup];
  double total_interest_saved[kGroup];
  int monthly_payoff[kGroup];  // first month at or below zero, 0 when none
  int plan_payoff[kGroup];
  // A month's interest landed on a half cent, which only the exact loop rounds: the lane's
  // figures are to be dropped and the loan simulated again by that loop.
  bool tie[kGroup];
};

// The principal fill-in of a group: each lane's balance after its count of payments.
struct PrincipalGroup {
  double rate[kGroup];      // annual_rate / 1200
  double pi[kGroup];        // pi_payment
  double balance[kGroup];   // in: original_loan_amount; out: the derived principal_remaining
  double payments[kGroup];  // payments_made, 0 when none
};

// One build of the month loops, for one instruction set.
struct Loop {
  const char* name;  // as QUORVANT_ISA names it
  // The month loop for every lane of `group`. The exact loop rounds every half-cent tie as the
  // one-loan engine does; the other is faster and marks the lanes where it met one.
  void (*run)(Group& group, bool exact);
  // Each lane's balance after its count of payments.
  void (*derive)(PrincipalGroup& group);
};

// Each build lives in a namespace of its own, compiled in engine_lanes_<name>.cpp, so that no
// function built for one instruction set can stand in for another's.
namespace generic {
extern const Loop kLoop;  // two lanes to a vector, for any x86-64
}
namespace avx2 {
extern const Loop kLoop;  // four lanes to a vector; needs AVX2 and FMA
}

// Whether this processor runs the AVX2 loop.
bool avx2_available();
// The loop for a QUORVANT_ISA of `isa` (null when unset) on a processor that runs the AVX2
// loop or not: "generic" forces the generic loop; anything else picks the widest loop the
// processor runs.
const Loop& choose_loop(const char* isa, bool avx2_runs);
// The loop of every many-loan call, chosen on the first from QUORVANT_ISA and the processor.
const Loop& chosen_loop();

// simulate_plans_many with the given loop, for comparing the loops.
void simulate_plans_many(const Loop& loop, const SetupRecord& setup, std::span<const LoanRun> runs);
void derive_principals_many(const Loop& loop, std::span<LoanInput* const> loans);

}  // namespace qv::lanes
