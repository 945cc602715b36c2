// A print job's description for one report, built from the same records as its bytes.
#include "analysis/print_job.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "analysis/balance_chart.h"
#include "analysis/handout.h"
#include "analysis/reports.h"

namespace qv {

namespace {

// Today, or the day SOURCE_DATE_EPOCH names for a reproducible document; and the officer named
// in QUORVANT_OFFICER.
HandoutContext handout_context() {
  std::time_t now = std::time(nullptr);
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch != nullptr && *epoch != '\0') {
    char* end = nullptr;
    const long long seconds = std::strtoll(epoch, &end, 10);
    if (*end == '\0' && seconds >= 0) now = static_cast<std::time_t>(seconds);
  }
  std::tm day{};
  localtime_r(&now, &day);
  HandoutContext context;
  context.date = handout_date(day.tm_year + 1900, day.tm_mon + 1, day.tm_mday);
  if (const char* officer = std::getenv("QUORVANT_OFFICER")) context.prepared_by = officer;
  return context;
}

}  // namespace

platform::PrintJobInfo report_job(platform::ReportKind kind, const LoanInput& loan,
                                  const SetupRecord& setup, const PlanResults& results) {
  platform::PrintJobInfo info;
  info.kind = kind;
  info.client_name.assign(loan.client_name, strnlen(loan.client_name, sizeof loan.client_name));
  info.report = build_report(kind, loan, setup, results);
  info.chart = build_balance_chart(loan, setup, results);
  info.handout = build_handout(kind, loan, setup, results, handout_context());
  return info;
}

}  // namespace qv
