// The schedule behind a loan's figures: a row per year, as the reports print it, or per month.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analysis/engine.h"
#include "app/records.h"

namespace qv::batch {

enum class ScheduleKind { None, Yearly, Monthly };

// The figures of a row, in order. In a year's row they are the wide report's schedule figures
// (plan_principal includes the year's half-yearly credits, plan_credit is their sum); a month's
// row has the same figures for that month. equity_growth is 0 where the plan's balance is 0.
inline constexpr std::string_view kScheduleFigureNames[] = {
    "monthly_interest", "monthly_principal", "monthly_balance", "plan_interest",  "plan_principal",
    "plan_balance",     "plan_credit",       "equity_growth",   "interest_saved",
};
inline constexpr int kScheduleFigures = static_cast<int>(std::size(kScheduleFigureNames));

struct ScheduleRow {
  long line = 0;   // the input line of the loan
  int period = 0;  // the year 1-30 or the month 1-360
  double figures[kScheduleFigures] = {};
};

// Collects one loan's rows while its plans are simulated: pass `observe` and the collector to
// simulate_plans, then call finish with the results.
class ScheduleCollector {
 public:
  // `rows` may be null with ScheduleKind::None.
  ScheduleCollector(ScheduleKind kind, long line, std::vector<ScheduleRow>* rows)
      : kind_(kind), line_(line), rows_(rows) {}
  static void observe(const MonthFigures& month, void* collector);
  void finish(const PlanResults& results);

 private:
  ScheduleKind kind_;
  long line_;
  std::vector<ScheduleRow>* rows_;
  double credits_[kYears] = {};
};

// The year's rows of a loan from its results and the sums of each year's half-yearly credits.
void append_yearly_rows(long line, const PlanResults& results, const double (&credits)[kYears],
                        std::vector<ScheduleRow>& rows);

// Each year's credits of a loan already simulated, without its months: 2 uncapped credits a
// year while the plan's balance stays above zero, none once it is zero. False when that does
// not tell them: the plan reached zero in a credit month (the last credit may have been cut to
// what was left), or the credit is not above zero. `plan_zero_month` is the first month at
// zero, 0 for none.
bool credits_by_year(const LoanInput& loan, const SetupRecord& setup, int plan_zero_month,
                     double (&credits)[kYears]);

// "year" or "month": the name of a row's period.
std::string_view schedule_period_name(ScheduleKind kind);
// The CSV header line of the schedule.
std::string schedule_csv_header(ScheduleKind kind, std::string_view line_end);

}  // namespace qv::batch
