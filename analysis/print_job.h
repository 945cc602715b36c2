// A print job's description for one report: its lines, its width and its balance chart.
#pragma once

#include "app/records.h"
#include "platform/print_dest.h"

namespace qv {

// Everything a destination may need to lay the report out, taken from the records once.
platform::PrintJobInfo report_job(platform::ReportKind kind, const LoanInput& loan,
                                  const SetupRecord& setup, const PlanResults& results);

}  // namespace qv
