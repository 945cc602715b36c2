// Totals of the analysed loans, overall and by the values of a carried column, to the cent.
#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>

#include "batch/loan_fields.h"
#include "batch/loan_result.h"

namespace qv::batch {

// The amounts the totals add up, by their result column names, in the order they are written.
inline constexpr std::string_view kTotalColumns[] = {
    "principal_remaining",  "total_monthly_interest", "total_plan_interest",
    "total_interest_saved", "plan_draft_fees",        "net_interest_saved",
};
inline constexpr int kTotalAmounts = static_cast<int>(std::size(kTotalColumns));

// A sum of amounts in whole cents, each amount taken as the result row writes it ("%.2f"), so
// that the total is the sum of the rows to the cent. From 10^36 cents (10^34 dollars) on it
// is lost.
class CentsSum {
 public:
  void add(double amount);
  void add(const CentsSum& other);
  bool lost() const { return lost_; }
  // "-1234.56"; empty when lost.
  std::string text() const;
  // The dollars as a double, the nearest to the exact sum; 0 when lost.
  double dollars() const;

 private:
  __extension__ using Wide = __int128;
  Wide cents_ = 0;
  bool lost_ = false;
};

// The loans of a group and their amounts' sums.
struct Sums {
  long loans = 0;
  std::array<CentsSum, kTotalAmounts> amounts;
  void add(const LoanOutcome& outcome);
  void add(const Sums& other);
};

// The totals of a run: overall, and when grouped by the value of each group, in byte order of
// the values.
class Totals {
 public:
  void clear();
  void add(const LoanOutcome& outcome) { overall_.add(outcome); }
  void add(std::string_view group, const LoanOutcome& outcome);
  void add(const Totals& other);
  const Sums& overall() const { return overall_; }
  const std::map<std::string, Sums, std::less<>>& groups() const { return groups_; }

 private:
  Sums overall_;
  std::map<std::string, Sums, std::less<>> groups_;
};

// The totals as CSV or JSON lines: a header (CSV), then a row per group and one for all loans.
// Each row says which it is in its first column, "totals": "group" or "all"; with
// `group_column` the group's value follows under that name (empty on the row of all loans).
std::string totals_text(const Totals& totals, OutputFormat format, const std::string& group_column,
                        std::string_view line_end = "\n", bool formula_safe = false);

}  // namespace qv::batch
