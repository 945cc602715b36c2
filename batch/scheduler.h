// The rows of a book cut into chunks and analysed, on this thread or on several, in input order.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "app/records.h"
#include "batch/csv.h"
#include "batch/loan_fields.h"
#include "batch/loan_row.h"
#include "batch/report_writer.h"
#include "batch/run.h"
#include "batch/schedule.h"

namespace qv::batch {

// What the analysis of every row reads: the run's settings, the header's columns and the
// writer of the reports, which it uses when settings.reports_dir names a folder.
struct RowContext {
  const SetupRecord& setup;
  const RunSettings& settings;
  ColumnMap map;
  const ReportWriter& reports;
  int group_field = -1;  // the field of each row whose value groups the totals; -1: none
};

// A run of records analysed and made ready to write: their result text, their refusals and
// their schedule, or for a table their outcomes and schedule rows.
struct Chunk {
  std::size_t used = 0;  // records read
  // Every row's outcome, for a table, which takes them once the chunk is written.
  std::vector<LoanOutcome> outcomes;
  std::vector<char> ok;  // of each record: whether it gave a result row
  std::string out;
  std::string errors;
  std::string schedule_text;
  std::vector<ScheduleRow> schedule_rows;  // for a table instead of `schedule_text`
  // For a table, the carried fields of every record, one after another, and where each ends.
  std::string carried_text;
  std::vector<std::size_t> carried_ends;
  Totals totals;  // of the chunk's result rows, with settings.totals
  long loans = 0;
  long failed = 0;
  long long net_cents = 0;
  std::string rejects;  // the refused rows as lines of the rejects file, when it is written
  // Of the rows read whole: how many gave a rate above 0 and below 1, and how many 1 or more.
  long small_rates = 0;
  long whole_rates = 0;
};

// Takes each chunk in input order; false to stop the run, as when the output cannot be written.
using ChunkSink = std::function<bool(const Chunk&)>;

// Reads every record left in `reader`, the header read already, and hands the analysed chunks
// to `deliver` in input order: with settings.jobs above one, worker threads read blocks of the
// input and analyse them while this thread writes. Returns once the input ends or `deliver`
// returns false.
void analyse_rows(CsvReader& reader, const RowContext& ctx, const ChunkSink& deliver);

}  // namespace qv::batch
