// What a plan is worth to the client beyond its interest: how much sooner the loan is paid
// off, the plan's draft fees over its life, and the saving after them.
#pragma once

#include <cstdint>

#include "app/records.h"

namespace qv {

// Drafts a plan takes in `months` months: two a month for Semi-Monthly, 26 a year for
// Bi-Weekly (whole drafts only).
int plan_drafts(int months, int16_t plan);

// The saving after the fees, from the two figures as they are printed, so that the three
// add up to the cent.
double net_interest_saved(double interest_saved, double draft_fees);

struct PlanBenefits {
  int monthly_payoff_month = 0;  // by the one payoff rule; 0 when not within 360 months
  int plan_payoff_month = 0;
  int months_sooner = 0;      // 0 unless both are paid off within the 360 months
  int drafts = 0;             // until the plan's payoff, or over 360 months
  double draft_fees = 0;      // as the fee times the drafts, before rounding
  double interest_saved = 0;  // the loan's total interest saved, in cents
  double net_saving = 0;      // interest saved less the draft fees
  // With additional principal each month: the saving of the same loan without it (the plan's
  // share), and the rest (the additional principal's share). Both 0 without it.
  bool split = false;
  double plan_share = 0;
  double additional_share = 0;
};

// From an analysed loan (its yearly figures do not keep the payoff months): simulates it again (and
// once more without its additional principal, when it has some) to find the payoff months.
PlanBenefits plan_benefits(const LoanInput& analysed, const SetupRecord& setup);

}  // namespace qv
