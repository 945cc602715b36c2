// The results, and the schedule, as a spreadsheet workbook: typed numbers in formatted columns.
#pragma once

#include <memory>
#include <string>

#include "batch/loan_fields.h"
#include "batch/run.h"
#include "batch/schedule.h"

namespace qv::batch {

// A Results sheet with a row per loan, under a frozen header row with filters, and with a
// schedule a Schedule sheet the same way. Rows beyond what a sheet holds go on to "Results 2",
// "Schedule 2" and so on. The workbook is built in an unnamed temporary file and handed over
// whole by finish().
class XlsxBook : public LoanTable {
 public:
  XlsxBook();
  ~XlsxBook() override;
  XlsxBook(const XlsxBook&) = delete;
  XlsxBook& operator=(const XlsxBook&) = delete;

  // False with a reason when the temporary file or the workbook cannot be made.
  bool open(ScheduleKind schedule, std::string* error);
  bool add_result(const LoanOutcome& outcome) override;
  bool add_schedule_row(const ScheduleRow& row) override;
  // Closes the workbook and hands its bytes to `out`.
  bool finish(const OutputSink& out, std::string* error);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qv::batch
