// A print job's description for one report, built from the same records as its bytes.
#include "analysis/print_job.h"

#include <cstring>

#include "analysis/balance_chart.h"
#include "analysis/reports.h"

namespace qv {

platform::PrintJobInfo report_job(platform::ReportKind kind, const LoanInput& loan,
                                  const SetupRecord& setup, const PlanResults& results) {
  platform::PrintJobInfo info;
  info.kind = kind;
  info.client_name.assign(loan.client_name, strnlen(loan.client_name, sizeof loan.client_name));
  info.report = build_report(kind, loan, setup, results);
  info.chart = build_balance_chart(loan, setup, results);
  return info;
}

}  // namespace qv
