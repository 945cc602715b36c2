// Shared helpers of the batch tests: running a book held in a string, reading result rows.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "batch/csv.h"
#include "batch/run.h"
#include "tests/batch/run_capture.h"

namespace qv::batch::testing {

inline const char* const kAllColumns =
    "client_name,original_loan_amount,principal_remaining,payments_made,original_term,"
    "annual_rate,pi_payment,impounds,additional_principal,plan";

// Runs `csv` through run_loans as the input "t.csv".
inline RunOutput run_text(const std::string& csv, const SetupRecord& setup,
                          RunSettings settings = {}) {
  settings.input_name = "t.csv";
  CsvReader reader(csv);
  return run_captured(reader, setup, settings);
}

// The rows of CSV output, each as column name -> text.
inline std::vector<std::map<std::string, std::string>> result_rows(const std::string& csv) {
  CsvReader reader(csv);
  CsvRecord header, row;
  std::vector<std::map<std::string, std::string>> rows;
  if (!reader.next(header)) return rows;
  while (reader.next(row)) {
    EXPECT_EQ(row.fields.size(), header.fields.size());
    std::map<std::string, std::string> named;
    for (std::size_t i = 0; i < row.fields.size() && i < header.fields.size(); ++i)
      named[header.fields[i]] = row.fields[i];
    rows.push_back(named);
  }
  return rows;
}

}  // namespace qv::batch::testing
