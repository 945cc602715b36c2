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
  if (kind_ != ScheduleKind::Yearly) return;
  for (int y = 0; y < kYears; ++y) {
    ScheduleRow& row = rows_->emplace_back();
    row.line = line_;
    row.period = y + 1;
    const double figures[kScheduleFigures] = {
        r.monthly_interest[y], r.monthly_principal[y], r.monthly_balance[y],
        r.plan_interest[y],    r.plan_principal[y],    r.plan_balance[y],
        credits_[y],           r.equity_growth[y],     r.interest_saved[y],
    };
    std::copy(std::begin(figures), std::end(figures), row.figures);
  }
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
