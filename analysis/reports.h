// The two printed reports as text: every line, the setup string and the exact byte stream.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/records.h"
#include "platform/print_dest.h"

namespace qv {

using ReportKind = platform::ReportKind;

// One report as the printer output sends it: the setup string (sent as it is, no line end),
// `top_lines` empty lines, then each of `lines`, every line centred on `width`.
struct ReportText {
  std::string setup;
  int top_lines = 0;
  int width = 0;
  std::vector<std::string> lines;  // uncentred, without line ends; empty lines included
};

// Built from the records alone: no screen, no keyboard, no shared buffers.
ReportText build_report(ReportKind kind, const LoanInput& loan, const SetupRecord& setup,
                        const PlanResults& results);
// The lines of a report after its top lines, as in ReportText::lines.
std::vector<std::string> report_lines(ReportKind kind, const LoanInput& loan,
                                      const SetupRecord& setup, const PlanResults& results);

// Leading spaces of a line of `length` characters centred on `width`: width/2 - length/2,
// each division dropping the remainder, and never fewer than none.
int centre_indent(int width, std::size_t length);
// A centred line as the printer receives it: the leading spaces, the text, CR and LF.
std::string centred_line(std::string_view text, int width);

// Every byte the printer receives for the report, in order, without the form feed.
std::string report_stream(ReportKind kind, const LoanInput& loan, const SetupRecord& setup,
                          const PlanResults& results);

}  // namespace qv
