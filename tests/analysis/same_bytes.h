// Bit-for-bit equality of the engine's records, so that -0 and 0 or two NaNs are told apart.
#pragma once

#include <cstring>

#include "app/records.h"

namespace qv {

// PlanResults holds only doubles, so its bytes are its values.
inline bool same_bytes(const PlanResults& a, const PlanResults& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// LoanInput has padding; compare it field by field, doubles by their bits.
inline bool same_bytes(const LoanInput& a, const LoanInput& b) {
  constexpr double LoanInput::*kAmounts[] = {
      &LoanInput::original_loan_amount,
      &LoanInput::principal_remaining,
      &LoanInput::annual_rate,
      &LoanInput::pi_payment,
      &LoanInput::impounds,
      &LoanInput::additional_principal,
      &LoanInput::total_monthly_payment,
      &LoanInput::plan_payment,
      &LoanInput::total_monthly_interest,
      &LoanInput::total_plan_interest,
      &LoanInput::total_monthly_principal,
      &LoanInput::total_plan_principal,
      &LoanInput::total_interest_saved,
  };
  for (auto field : kAmounts)
    if (std::memcmp(&(a.*field), &(b.*field), sizeof(double)) != 0) return false;
  return std::strcmp(a.client_name, b.client_name) == 0 && a.payments_made == b.payments_made &&
         a.original_term == b.original_term && a.plan == b.plan;
}

}  // namespace qv
