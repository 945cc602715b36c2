// The hand-out's words and figures, from the same records as the printed reports.
#include "analysis/handout.h"

#include <cstring>

#include "analysis/money.h"
#include "analysis/plan_benefits.h"

namespace qv {

namespace {

using platform::HandoutFigure;
using platform::HandoutTable;

// Only a count of exactly 1 takes the singular, so 0 gives "0 months".
std::string plural(int n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Month 0 is how plan_benefits marks a balance not paid off within 360 months, so it must be
// caught here; years_and_months would turn it into "0 months".
std::string payoff_text(int month) {
  return month != 0 ? years_and_months(month) : "more than 30 years";
}

// Equity growth is shown only where the plan's balance is still ahead.
std::string equity_text(double growth) {
  // Growth of exactly zero also leaves the cell blank rather than showing a zero amount.
  return growth > 0 ? dollar_text(growth) : std::string();
}

// Payments and interest totals are read from the loan record, payoff months and draft fees from
// `b`. Each row has three cells to match the headings.
HandoutTable comparison_table(const LoanInput& loan, const PlanBenefits& b, bool semi) {
  HandoutTable t;
  t.headings = {"", "Monthly payments", semi ? "Semi-Monthly plan" : "Bi-Weekly plan"};
  t.rows = {
      {"Payment", dollar_text(loan.total_monthly_payment) + " a month",
       dollar_text(loan.plan_payment) + (semi ? " twice a month" : " every two weeks")},
      {"Total interest", dollar_text(loan.total_monthly_interest),
       dollar_text(loan.total_plan_interest)},
      {"Paid off in", payoff_text(b.monthly_payoff_month), payoff_text(b.plan_payoff_month)},
      {"Draft fees", dollar_text(0), dollar_text(b.draft_fees)},
  };
  return t;
}

HandoutTable loan_table(const LoanInput& loan) {
  char rate[40];
  // Three decimals and a literal percent sign: 6.5 becomes "6.500%". The size limit cuts an
  // enormous rate short instead of overrunning the buffer.
  snprintf(rate, sizeof rate, "%.3f%%", loan.annual_rate);
  HandoutTable t;
  t.headings = {"Your loan", ""};
  t.rows = {
      {"Original loan amount", dollar_text(loan.original_loan_amount)},
      {"Payments made to date", std::to_string(loan.payments_made)},
      {"Principal remaining", dollar_text(loan.principal_remaining)},
      {"Original term", plural(loan.original_term, "month", "months")},
      {"Annual interest rate", rate},
      {"Principal and interest payment", dollar_text(loan.pi_payment)},
      {"Monthly impounds", dollar_text(loan.impounds)},
      {"Additional principal each month", dollar_text(loan.additional_principal)},
  };
  return t;
}

HandoutTable wide_schedule(const LoanInput& loan, const PlanResults& r, const char* plan) {
  HandoutTable t;
  // Each group gives its title, its first column counted from 0 and its number of columns: 1 to 3,
  // 4 to 6 and 7 to 8. Column 0, the year, stands under no group. Adding or moving a column means
  // changing these numbers, the headings, every row and the totals together.
  t.groups = {{"Monthly payments", 1, 3}, {plan, 4, 3}, {"Plan benefits", 7, 2}};
  t.headings = {"Year",      "Interest", "Principal",     "Balance",       "Interest",
                "Principal", "Balance",  "Equity growth", "Interest saved"};
  for (int y = 0; y < kYears; ++y)
    t.rows.push_back({std::to_string(y + 1), dollar_text(r.monthly_interest[y]),
                      dollar_text(r.monthly_principal[y]), dollar_text(r.monthly_balance[y]),
                      dollar_text(r.plan_interest[y]), dollar_text(r.plan_principal[y]),
                      dollar_text(r.plan_balance[y]), equity_text(r.equity_growth[y]),
                      dollar_text(r.interest_saved[y])});
  // The rounding is an amount of monthly principal, so it stands in column 2; the empty cells keep
  // the row nine wide.
  t.rows.push_back({"Rounding", "", dollar_text(r.rounding), "", "", "", "", "", ""});
  // Balances and equity growth are positions at a year's end, not amounts that add up over the
  // years, so their totals stay blank.
  t.totals = {"Total",
              dollar_text(loan.total_monthly_interest),
              dollar_text(loan.total_monthly_principal),
              "",
              dollar_text(loan.total_plan_interest),
              dollar_text(loan.total_plan_principal),
              "",
              "",
              dollar_text(loan.total_interest_saved)};
  return t;
}

// With no principal column there is no rounding row either. The plan's name heads a single column
// here, where the wide schedule uses it as a group title.
HandoutTable narrow_schedule(const LoanInput& loan, const PlanResults& r, const char* plan) {
  HandoutTable t;
  t.groups = {{"Balance at the end of the year", 1, 2}, {"Plan benefits", 3, 2}};
  t.headings = {"Year", "Monthly payments", plan, "Equity growth", "Interest saved"};
  for (int y = 0; y < kYears; ++y)
    t.rows.push_back({std::to_string(y + 1), dollar_text(r.monthly_balance[y]),
                      dollar_text(r.plan_balance[y]), equity_text(r.equity_growth[y]),
                      dollar_text(r.interest_saved[y])});
  t.totals = {"Total", "", "", "", dollar_text(loan.total_interest_saved)};
  return t;
}

}  // namespace

std::string handout_date(int year, int month, int day) {
  static constexpr const char* kMonths[12] = {"January",   "February", "March",    "April",
                                              "May",       "June",     "July",     "August",
                                              "September", "October",  "November", "December"};
  // A month outside 1 to 12 gives an empty name instead of reading past the table; the text then
  // starts with a space.
  const char* name = month >= 1 && month <= 12 ? kMonths[month - 1] : "";
  return std::string(name) + " " + std::to_string(day) + ", " + std::to_string(year);
}

std::string years_and_months(int months) {
  const int years = months / 12, rest = months % 12;
  // Tested before the remainder, so that 0 months reads "0 months" and not "0 years". For 74
  // months, years is 6 and rest is 2, which gives "6 years 2 months".
  if (years == 0) return plural(rest, "month", "months");
  if (rest == 0) return plural(years, "year", "years");
  return plural(years, "year", "years") + " " + plural(rest, "month", "months");
}

// The loan must already be analysed, because its totals and the yearly results are printed as they
// stand; only the payoff months, fees and benefit figures are worked out anew.
platform::Handout build_handout(platform::ReportKind kind, const LoanInput& loan,
                                const SetupRecord& setup, const PlanResults& results,
                                const HandoutContext& context) {
  // Every plan code other than 'S' is worded as Bi-Weekly, the same split plan_drafts makes when
  // it counts the drafts.
  const bool semi = loan.plan == 'S';
  const char* plan = semi ? "Semi-Monthly plan" : "Bi-Weekly plan";
  // Simulates the loan again, and a second time when it has additional principal, on copies that
  // leave the caller's records unchanged.
  const PlanBenefits b = plan_benefits(loan, setup);
  platform::Handout h;
  // Empty letterhead lines are dropped, so the remaining ones close up.
  for (const auto& line : setup.letterhead)
    if (const std::string text = field_text(line); !text.empty()) h.letterhead.push_back(text);
  h.title = semi ? "Semi-Monthly Mortgage Payment Plan" : "Bi-Weekly Mortgage Payment Plan";
  h.subtitle = "Summary of Benefits";
  h.prepared_for = field_text(loan.client_name);
  h.date = context.date;
  h.prepared_by = context.prepared_by;

  // months_sooner stays 0 when either balance outlasts the 360 months, and the headline then
  // claims no earlier payoff. Payoffs in months 360 and 286 differ by 74: "Debt-free 6 years 2
  // months sooner".
  h.headline = b.months_sooner > 0 ? "Debt-free " + years_and_months(b.months_sooner) + " sooner"
                                   : std::string("Interest saved with the ") + plan;
  // A Semi-Monthly plan paid off in month 286 takes 572 drafts; at $1.50 each the fees are
  // $858.00, and $20,000.00 of interest saved leaves $19,142.00 net.
  h.benefits = {
      HandoutFigure{"Interest saved", dollar_text(b.interest_saved), true},
      HandoutFigure{"Draft fees over the life of the plan (" + plural(b.drafts, "draft", "drafts") +
                        " at " + dollar_text(setup.draft_fee) + ")",
                    dollar_text(b.draft_fees)},
      HandoutFigure{"Net saving after fees", dollar_text(b.net_saving)},
  };
  // The additional principal's share is the interest saved less the plan's share, so the two
  // amounts in this sentence add up to the first benefit figure.
  if (b.split)
    h.benefit_notes.push_back("Of the interest saved, " + dollar_text(b.plan_share) +
                              " comes from the plan itself and " + dollar_text(b.additional_share) +
                              " from the additional principal of " +
                              dollar_text(loan.additional_principal) + " paid each month.");
  // A positive difference means both payoff months are known, so neither can read "more than 30
  // years" here.
  if (b.months_sooner > 0)
    h.benefit_notes.push_back("The loan is paid off in " + payoff_text(b.plan_payoff_month) +
                              " instead of " + payoff_text(b.monthly_payoff_month) + ".");
  h.comparison = comparison_table(loan, b, semi);
  h.loan = loan_table(loan);
  h.schedule_title = "Year by year";
  h.schedule = kind == platform::ReportKind::Wide ? wide_schedule(loan, results, plan)
                                                  : narrow_schedule(loan, results, plan);
  h.note = "This analysis is based on information supplied by the client.";
  return h;
}

}  // namespace qv
