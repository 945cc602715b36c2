// The plan analysis: the fill-ins and the 360-month simulation of both plans.
#pragma once

#include <span>
#include <string>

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

// The month of the loan's last scheduled payment in the simulation: its term less the payments
// already made, or month 360 when that is not within the 360 months.
int last_scheduled_month(const LoanInput& loan);

// The one payoff rule of every output: a plan is paid off in the month its balance first reaches
// zero (`zero_month`, 0 when it does not) when that is at or before the loan's last scheduled
// payment (`term_month`); otherwise in `term_month` when what is left after it (`leftover`) is
// more than zero but less than one monthly P&I payment, which that payment absorbs; otherwise in
// `zero_month`, which is 0 when the plan is not paid off within 30 years.
int payoff_month(int zero_month, int term_month, double leftover, double pi_payment);

// The two balances of the simulation.
enum class Balance { Monthly, Plan };

// What is left of one balance of an analysed loan after `month` (1-360), figure for figure as
// its simulation had it, from the year-end balances in `results`.
double balance_after(const LoanInput& analysed, const SetupRecord& setup,
                     const PlanResults& results, Balance which, int month);

// payoff_month for one balance of an analysed loan, its zero month as the simulation found it
// (or any later month of the same year, as the yearly figures show it).
int payoff_month(const LoanInput& analysed, const SetupRecord& setup, const PlanResults& results,
                 Balance which, int zero_month);

// The plan's credit of every sixth month before it is capped at the balance: the same figure
// each time.
double half_year_credit(const LoanInput& loan, const SetupRecord& setup);

// The figures of one simulated month, for following the simulation step by step.
struct MonthFigures {
  int month;  // 1-360
  double monthly_interest;
  double monthly_principal;
  double monthly_balance;  // after the month
  double plan_interest;
  double plan_principal;  // the regular principal, without the half-yearly credit
  double plan_credit;     // 0 in a month without a credit
  double plan_balance;    // after the month and its credit
};
using MonthObserver = void (*)(const MonthFigures& month, void* context);

// The first input of the loan that holds a negative figure the analysis cannot take, named
// as the entry screen labels it ("original loan amount"), or nullptr when there is none. A
// negative count of payments made is not among them: it counts as none made.
const char* negative_input(const LoanInput& loan);

// When the principal the analysis key would derive is below zero, because the payments made
// pay the loan off before the last of them: the payment that pays it off. 0 otherwise.
int paid_off_by_payment(const LoanInput& loan);
// What the analysis key says instead of deriving such a principal, wherever a loan is analysed;
// empty when the payments made leave a balance.
std::string paid_off_refusal(const LoanInput& loan);

// What one press of the analysis key does to the loan, without any screen.
AnalysisStep analysis_step(LoanInput& loan, const SetupRecord& setup, PlanResults& results,
                           PayoffMonths* payoff = nullptr);
// The full analysis alone (the payments, the simulation and the totals).
void simulate_plans(LoanInput& loan, const SetupRecord& setup, PlanResults& results,
                    PayoffMonths* payoff = nullptr);
// The same, calling `observer` with `context` after every month.
void simulate_plans(LoanInput& loan, const SetupRecord& setup, PlanResults& results,
                    PayoffMonths* payoff, MonthObserver observer, void* context);

// One loan of a many-loan simulation: where its figures are read and written.
struct LoanRun {
  LoanInput* loan;
  PlanResults* results;
  PayoffMonths* payoff;  // may be null
};
// simulate_plans for each of several independent loans, figure for figure the same, the loans
// stepped through the months side by side.
void simulate_plans_many(const SetupRecord& setup, std::span<const LoanRun> runs);
// The principal fill-in of analysis_step for each of several loans, whatever their
// principal_remaining: derived from original_loan_amount, annual_rate, pi_payment and
// payments_made, the loans side by side.
void derive_principals_many(std::span<LoanInput* const> loans);

}  // namespace qv
