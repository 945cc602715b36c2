// The results, and the schedule, as a spreadsheet workbook: typed numbers in formatted columns.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "batch/loan_fields.h"
#include "batch/run.h"
#include "batch/schedule.h"
#include "batch/totals.h"

namespace qv::batch {

// A Results sheet with a row per loan, under a frozen header row with filters, and with a
// schedule a Schedule sheet the same way. Rows beyond what a sheet holds go on to "Results 2",
// "Schedule 2" and so on. The workbook is built in an unnamed temporary file of the temporary
// folder (TMPDIR, else /tmp), where the library keeps its sheets' rows too, and handed over
// whole by finish(). Every cell of text is a string, never a formula.
class XlsxBook : public LoanTable {
 public:
  XlsxBook();
  ~XlsxBook() override;
  XlsxBook(const XlsxBook&) = delete;
  XlsxBook& operator=(const XlsxBook&) = delete;

  // False with a reason when the temporary file or the workbook cannot be made.
  bool open(ScheduleKind schedule, std::string* error);
  // The sheets and their header rows: the Results sheet with the carried columns after the
  // results, a Totals sheet when asked for, and the Schedule sheet with a schedule.
  bool begin(const std::vector<std::string>& carried_names, bool totals) override;
  bool add_result(const LoanOutcome& outcome, std::span<const std::string_view> carried) override;
  bool add_schedule_row(const ScheduleRow& row) override;
  // Fills the Totals sheet: a row per group, then one for all loans, as totals_text has them.
  bool add_totals(const Totals& totals, const std::string& group_column);
  // Why adding to the workbook failed, naming the temporary folder; empty while it has not.
  std::string failure() const;
  // Closes the workbook and hands its bytes to `out`.
  bool finish(const OutputSink& out, std::string* error);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qv::batch
