// A plan's payoff, fees and net saving, and the shares of its saving, from the analysis.
#include "analysis/plan_benefits.h"

#include "analysis/engine.h"
#include "analysis/money.h"

namespace qv {

namespace {

constexpr int kMonths = 12 * kYears;

// The interest saved of `loan` analysed anew, and the months in which each plan is paid off.
double analyse_again(LoanInput loan, const SetupRecord& setup, int& monthly_month,
                     int& plan_month) {
  PlanResults results;
  PayoffMonths payoff;
  simulate_plans(loan, setup, results, &payoff);
  monthly_month = payoff_month(loan, setup, results, Balance::Monthly, payoff.monthly);
  plan_month = payoff_month(loan, setup, results, Balance::Plan, payoff.plan);
  return round_cents(loan.total_interest_saved);
}

}  // namespace

int plan_drafts(int months, int16_t plan) {
  return plan == 'S' ? 2 * months : 26 * months / 12;
}

double net_interest_saved(double interest_saved, double draft_fees) {
  return round_cents(round_cents(interest_saved) - round_cents(draft_fees));
}

PlanBenefits plan_benefits(const LoanInput& analysed, const SetupRecord& setup) {
  PlanBenefits b;
  b.interest_saved = analyse_again(analysed, setup, b.monthly_payoff_month, b.plan_payoff_month);
  if (b.monthly_payoff_month != 0 && b.plan_payoff_month != 0)
    b.months_sooner = b.monthly_payoff_month - b.plan_payoff_month;
  b.drafts = plan_drafts(b.plan_payoff_month != 0 ? b.plan_payoff_month : kMonths, analysed.plan);
  b.draft_fees = setup.draft_fee * b.drafts;
  b.net_saving = net_interest_saved(b.interest_saved, b.draft_fees);
  if (analysed.additional_principal > 0) {
    LoanInput without = analysed;
    without.additional_principal = 0;
    int unused_monthly = 0, unused_plan = 0;
    b.split = true;
    b.plan_share = analyse_again(without, setup, unused_monthly, unused_plan);
    b.additional_share = round_cents(b.interest_saved - b.plan_share);
  }
  return b;
}

}  // namespace qv
