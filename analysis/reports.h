// The two printed reports as text: every line, the setup string and the exact byte stream.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/records.h"
#include "platform/print_dest.h"

namespace qv {

using ReportKind = platform::ReportKind;
using ReportText = platform::ReportText;
using platform::centre_indent;
using platform::centred_line;

// Built from the records alone: no screen, no keyboard, no shared buffers.
ReportText build_report(ReportKind kind, const LoanInput& loan, const SetupRecord& setup,
                        const PlanResults& results);
// The lines of a report after its top lines, as in ReportText::lines.
std::vector<std::string> report_lines(ReportKind kind, const LoanInput& loan,
                                      const SetupRecord& setup, const PlanResults& results);

// Every byte the printer receives for the report, in order, without the form feed.
std::string report_stream(ReportKind kind, const LoanInput& loan, const SetupRecord& setup,
                          const PlanResults& results);

}  // namespace qv
