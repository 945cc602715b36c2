// The batch program's command line: options, settings file, input and output files.
#pragma once

#include <cstdio>
#include <span>
#include <string>

#include "analysis/reports.h"
#include "batch/loan_result.h"
#include "batch/run.h"
#include "platform/command_line.h"

namespace qv::batch {

// The run's settings as the options set them, and what only the program itself uses.
struct BatchOptions : RunSettings {
  BatchOptions() { jobs = 0; }  // 0 until --jobs is given: one per core

  std::string input = "-";      // "-": standard input
  std::string output = "-";     // "-": standard output
  std::string config;           // empty: the settings file of the current folder, if any
  std::string schedule_output;  // the schedule's file; with xlsx, none: the Schedule sheet
  std::string totals_output;    // the totals' file; with xlsx, none: the Totals sheet
  std::string rejects_output;   // the rejects file; empty: none
  bool quiet = false;           // no closing summary
  bool help = false;
  bool version = false;
};

// The program's options, each defined once: parsed, documented in the usage text and stored.
std::span<const platform::Option<BatchOptions>> batch_options();

// False with a reason for a command line that cannot be run.
bool parse_options(int argc, const char* const* argv, BatchOptions& options, std::string& error);
const std::string& usage_text();

// The whole program: `in_fd` and `out_fd` stand for standard input and output, messages go to
// `err`. Returns the exit status.
int batch_main(int argc, const char* const* argv, int in_fd, int out_fd, std::FILE* err);

}  // namespace qv::batch
