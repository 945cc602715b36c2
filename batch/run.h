// The run over a book of loans: rows analysed on several threads, results written in order.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/reports.h"
#include "app/records.h"
#include "batch/csv.h"
#include "batch/loan_result.h"
#include "batch/report_writer.h"
#include "batch/totals.h"

namespace qv::batch {

// Takes the output text in input order; false when it could not be written.
using OutputSink = std::function<bool(std::string_view)>;

// Takes the analysed loans and their schedule rows in input order, for an output that is not
// text (a workbook); false when they could not be written.
class LoanTable {
 public:
  virtual ~LoanTable() = default;
  // Before the first row, once the header is read: the names of the columns carried after the
  // results, and whether totals follow the rows.
  virtual bool begin(const std::vector<std::string>& carried_names, bool totals) {
    (void)carried_names;
    (void)totals;
    return true;
  }
  // A loan's results, and the fields of its carried columns.
  virtual bool add_result(const LoanOutcome& outcome,
                          std::span<const std::string_view> carried) = 0;
  virtual bool add_schedule_row(const ScheduleRow& row) = 0;
};

struct RunSettings {
  std::string input_name = "stdin";  // how messages name the input
  OutputFormat format = OutputFormat::Csv;
  bool spreadsheet_numbers = false;  // "$1,234.56" and "6.5%" read as numbers
  bool strict_columns = false;       // a column the batch does not know stops the run
  bool totals = false;               // add up the results (RunCounts::totals)
  std::string group_by;              // with totals: the carried column whose values group them
  bool rate_fraction = false;        // rates read as fractions of one: 0.065 for 6.5 %
  bool truncate_names = false;       // a name past 40 characters cut to them, not refused
  InputEncoding encoding = InputEncoding::Utf8;
  // Takes the rejects file's text: every refused row with its line, fault and bytes as read.
  OutputSink rejects;
  // CSV as spreadsheet programs open it best: a byte order mark first, CRLF line ends, and
  // text that would read as a formula led by "'".
  bool excel_csv = false;
  ScheduleKind schedule = ScheduleKind::None;
  OutputSink schedule_out;     // the schedule's text, in the output's format
  LoanTable* table = nullptr;  // with OutputFormat::Xlsx: takes the results and the schedule
  std::string reports_dir;     // empty: no reports
  ReportKind report = ReportKind::Wide;
  ReportFormat report_format = ReportFormat::Printer;
  unsigned jobs = 1;
  // With several jobs, the input is handed to the threads in blocks of about this many bytes.
  std::size_t block_bytes = 64 * 1024;
  bool progress = false;          // draw a progress bar on the error stream
  std::uint64_t input_bytes = 0;  // the input's size when known, for the progress bar
};

struct RunCounts {
  long loans = 0;                          // result rows written
  long failed = 0;                         // rows refused
  long long net_interest_saved_cents = 0;  // the sum over the result rows
  Totals totals;                           // with settings.totals
  std::string group_column;                // the header's name of the column grouped by
};

// Exit statuses of a run.
inline constexpr int kAllRowsDone = 0;
inline constexpr int kSomeRowsFailed = 1;
inline constexpr int kRunFailed = 2;  // bad command line, unreadable input, unwritable output

// Reads the header and every row of `reader`, analyses each loan with `setup`, hands the result
// rows to `out` in input order (or to settings.table) and reports refused rows on `err`, one
// line each.
int run_loans(CsvReader& reader, const SetupRecord& setup, const RunSettings& settings,
              const OutputSink& out, std::FILE* err, RunCounts* counts = nullptr);

// The line end of the output's CSV text.
inline std::string_view line_end(const RunSettings& s) {
  return s.excel_csv ? "\r\n" : "\n";
}

}  // namespace qv::batch
