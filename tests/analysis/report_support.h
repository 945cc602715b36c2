// Shared fixtures of the report tests: the worked example loan and settings, files, temp folders.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "analysis/engine.h"
#include "app/records.h"
#include "support/files.h"
#include "support/scoped_env.h"

namespace qv::testing {

inline SetupRecord example_setup() {
  SetupRecord setup = make_builtin_setup();
  const char* lines[4] = {"Harbor Point Lending", "410 Quay Street", "Port Ellery, ME 04011",
                          "(207) 555-0142"};
  for (int i = 0; i < 4; ++i) std::snprintf(setup.letterhead[i], kSettingChars + 1, "%s", lines[i]);
  return setup;
}

// 100,000.00 at 10.000% over 360 months, analysed the way the analysis key does it: the first
// press fills in the payment, the later ones the principal and then the simulation.
inline void analyse_example(int16_t plan, const SetupRecord& setup, LoanInput& loan,
                            PlanResults& results) {
  loan = make_blank_loan();
  std::snprintf(loan.client_name, sizeof loan.client_name, "%s", "Dana & Lee Whitcombe");
  loan.original_loan_amount = 100000.00;
  loan.original_term = 360;
  loan.annual_rate = 10.000;
  loan.plan = plan;
  results = PlanResults{};
  for (int press = 0; press < 3; ++press)
    if (analysis_step(loan, setup, results) == AnalysisStep::Analysed) return;
  ADD_FAILURE() << "the example was not analysed";
}

inline std::string expected_file(const char* name) {
  return read_file(std::filesystem::path(QV_EXPECTED_DIR) / name);
}

// A fresh folder of its own for one test, removed with it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qv-print-XXXXXX").string();
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const char* name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace qv::testing
