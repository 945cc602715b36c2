// The schedule behind a loan's figures: a row per year, as the reports print it, or per month.
#include "batch/schedule.h"

#include <algorithm>
#include <iterator>

namespace qv::batch {

void ScheduleCollector::observe(const MonthFigures& m, void* context) {
  auto& self = *static_cast<ScheduleCollector*>(context);
  self.credits_[(m.month - 1) / 12] += m.plan_credit;
  if (self.kind_ != ScheduleKind::Monthly) return;
  ScheduleRow& row = self.rows_->emplace_back();
  row.line = self.line_;
  row.period = m.month;
  // As the simulation adds them up into the year's figures.
  const double figures[kScheduleFigures] = {
      m.monthly_interest,
      m.monthly_principal,
      m.monthly_balance,
      m.plan_interest,
      m.plan_principal + m.plan_credit,
      m.plan_balance,
      m.plan_credit,
      m.plan_balance > 0 ? m.monthly_balance - m.plan_balance : 0.0,
      m.monthly_interest - m.plan_interest,
  };
  std::copy(std::begin(figures), std::end(figures), row.figures);
}

void ScheduleCollector::finish(const PlanResults& r) {
  if (kind_ == ScheduleKind::Yearly) append_yearly_rows(line_, r, credits_, *rows_);
}

void append_yearly_rows(long line, const PlanResults& r, const double (&credits)[kYears],
                        std::vector<ScheduleRow>& rows) {
  for (int y = 0; y < kYears; ++y) {
    ScheduleRow& row = rows.emplace_back();
    row.line = line;
    row.period = y + 1;
    const double figures[kScheduleFigures] = {
        r.monthly_interest[y], r.monthly_principal[y], r.monthly_balance[y], r.plan_interest[y],
        r.plan_principal[y],   r.plan_balance[y],      credits[y],           r.equity_growth[y],
        r.interest_saved[y],
    };
    std::copy(std::begin(figures), std::end(figures), row.figures);
  }
}

bool credits_by_year(const LoanInput& loan, const SetupRecord& setup, int plan_zero_month,
                     double (&credits)[kYears]) {
  const double credit = half_year_credit(loan, setup);
  // A credit of 0 or less is not cut at a zero balance; one in the month the plan reaches
  // zero may have been cut to what was left.
  if (!(credit > 0) || (plan_zero_month != 0 && plan_zero_month % 6 == 0)) return false;
  for (int y = 0; y < kYears; ++y) {
    const int first = 12 * y + 1;  // the year's months first..first+11, credits at +5 and +11
    double sum = 0.0;
    for (const int month : {first + 5, first + 11})
      if (plan_zero_month == 0 || month < plan_zero_month) sum += credit;
    credits[y] = sum;
  }
  return true;
}

std::string_view schedule_period_name(ScheduleKind kind) {
  return kind == ScheduleKind::Monthly ? "month" : "year";
}

std::string schedule_csv_header(ScheduleKind kind, std::string_view line_end) {
  std::string out = "line,";
  out += schedule_period_name(kind);
  for (const std::string_view name : kScheduleFigureNames) {
    out += ',';
    out += name;
  }
  out += line_end;
  return out;
}

}  // namespace qv::batch
