// Test support without a test framework: a batch run with its output and messages in memory,
// for the tests and the fuzz targets alike.
#pragma once

#include <stdio.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "app/records.h"
#include "batch/csv.h"
#include "batch/run.h"

namespace qv::batch::testing {

struct RunOutput {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs what `reader` reads through run_loans, keeping what it writes and what it reports.
inline RunOutput run_captured(CsvReader& reader, const SetupRecord& setup,
                              const RunSettings& settings) {
  RunOutput result;
  char* err_text = nullptr;
  std::size_t err_size = 0;
  FILE* err = open_memstream(&err_text, &err_size);
  result.status = run_loans(
      reader, setup, settings,
      [&](std::string_view bytes) {
        result.out.append(bytes);
        return true;
      },
      err);
  fclose(err);
  result.err.assign(err_text, err_size);
  std::free(err_text);
  return result;
}

}  // namespace qv::batch::testing
