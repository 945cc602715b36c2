// The balance chart's points, payoff years, axis ticks and labels from the analysis figures.
#include "analysis/balance_chart.h"

#include <cmath>
#include <cstring>

#include "analysis/engine.h"
#include "analysis/money.h"

namespace qv {

namespace {

// The payoff year by the one payoff rule of every output, from the year-end balances.
void fill_series(ChartSeries& series, const char* label, const LoanInput& loan,
                 const SetupRecord& setup, const PlanResults& results, Balance which,
                 double total_interest) {
  const double* year_end =
      which == Balance::Monthly ? results.monthly_balance : results.plan_balance;
  series.label = label;
  series.balance[0] = loan.principal_remaining;
  int zero_month = 0;  // a month of the first year ending at zero: the year is all that counts
  for (int y = 1; y <= kYears; ++y) {
    series.balance[y] = year_end[y - 1];
    if (zero_month == 0 && year_end[y - 1] <= 0) zero_month = 12 * y;
  }
  const int month = payoff_month(loan, setup, results, which, zero_month);
  series.payoff_year = (month + 11) / 12;
  series.payoff_text =
      series.payoff_year ? "Year " + std::to_string(series.payoff_year) : "Not within 30 years";
  series.total_interest = dollar_text(total_interest);
}

// A step of 1, 2, 2.5 or 5 times a power of ten that cuts `span` into at most `most` parts.
double tick_step(double span, int most) {
  const double rough = span / most;
  const double power = std::pow(10.0, std::floor(std::log10(rough)));
  for (double m : {1.0, 2.0, 2.5, 5.0, 10.0})
    if (m * power >= rough) return m * power;
  return 10.0 * power;
}

}  // namespace

BalanceChart build_balance_chart(const LoanInput& loan, const SetupRecord& setup,
                                 const PlanResults& results) {
  const bool semi = loan.plan == 'S';
  BalanceChart chart;
  chart.lender = field_text(setup.letterhead[0]);
  chart.title = semi ? "Semi-Monthly Mortgage Payment Plan -- Loan Balance by Year"
                     : "Bi-Weekly Mortgage Payment Plan -- Loan Balance by Year";
  const std::string client = field_text(loan.client_name);
  if (!client.empty()) chart.client = "Prepared for " + client;
  chart.x_label = "Year";
  chart.y_label = "Loan balance";

  fill_series(chart.monthly, "Monthly payments", loan, setup, results, Balance::Monthly,
              loan.total_monthly_interest);
  fill_series(chart.plan, semi ? "Semi-Monthly plan" : "Bi-Weekly plan", loan, setup, results,
              Balance::Plan, loan.total_plan_interest);

  double low = 0, high = 0;
  for (const ChartSeries* s : {&chart.monthly, &chart.plan})
    for (double b : s->balance)
      if (std::isfinite(b)) low = std::fmin(low, b), high = std::fmax(high, b);
  if (high - low < 1) high = low + 1;  // a loan already paid off still gets an axis
  const double step = tick_step(high - low, 6);
  chart.y_min = std::floor(low / step) * step;
  chart.y_max = std::ceil(high / step) * step;
  const int steps = static_cast<int>(std::lround((chart.y_max - chart.y_min) / step));
  for (int i = 0; i <= steps; ++i) {
    const double value = chart.y_min + i * step;
    chart.y_ticks.push_back({value, dollar_text(value)});
  }
  for (int y = 0; y <= kYears; y += 5) chart.x_ticks.push_back({double(y), std::to_string(y)});

  chart.plan_heading = "Payments";
  chart.interest_heading = "Total interest";
  chart.payoff_heading = "Loan paid off";
  chart.saved_label =
      semi ? "Interest saved with the Semi-Monthly plan" : "Interest saved with the Bi-Weekly plan";
  chart.saved = dollar_text(loan.total_interest_saved);
  return chart;
}

}  // namespace qv
