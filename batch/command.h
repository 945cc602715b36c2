// The batch program's command line: options, settings file, input and output files.
#pragma once

#include <cstdio>
#include <string>

#include "analysis/reports.h"
#include "batch/loan_result.h"
#include "batch/run.h"

namespace qv::batch {

struct BatchOptions {
  std::string input = "-";   // "-": standard input
  std::string output = "-";  // "-": standard output
  std::string config;        // empty: the settings file of the current folder, if any
  OutputFormat format = OutputFormat::Csv;
  std::string reports_dir;  // empty: no reports
  ReportKind report = ReportKind::Wide;
  ReportFormat report_format = ReportFormat::Printer;
  unsigned jobs = 0;  // 0: one per core
  bool spreadsheet_numbers = false;
  bool excel_csv = false;
  ScheduleKind schedule = ScheduleKind::None;
  std::string schedule_output;  // the schedule's file; with xlsx, none: the Schedule sheet
  bool quiet = false;           // no closing summary
  bool help = false;
  bool version = false;
};

// False with a reason for a command line that cannot be run.
bool parse_options(int argc, const char* const* argv, BatchOptions& options, std::string& error);
const char* usage_text();

// The whole program: `in_fd` and `out_fd` stand for standard input and output, messages go to
// `err`. Returns the exit status.
int batch_main(int argc, const char* const* argv, int in_fd, int out_fd, std::FILE* err);

}  // namespace qv::batch
