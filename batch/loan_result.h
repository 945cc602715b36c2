// One loan of the batch analysed as the analysis key would, and its result row.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analysis/engine.h"
#include "app/records.h"
#include "batch/loan_fields.h"
#include "batch/loan_row.h"
#include "batch/schedule.h"

namespace qv::batch {

// The months from `plan_month` to `monthly_month` in years, in tenths rounded half away from
// zero; kNoTenths when either is 0 (not paid off within 30 years).
int tenths_of_a_year(int monthly_month, int plan_month);

// Presses the analysis key on `outcome.loan` until the results appear: the P&I fill-in when
// pi_payment is 0, the principal fill-in when principal_remaining is 0, then the analysis.
// False, with the field at fault, when the results would never appear or overflow.
// With a schedule, appends the loan's schedule rows to `schedule_rows` (none when it fails).
bool analyse_loan(const SetupRecord& setup, const ColumnMap& map, LoanOutcome& outcome,
                  RowError& error, ScheduleKind schedule = ScheduleKind::None,
                  std::vector<ScheduleRow>* schedule_rows = nullptr);

// The same in its steps, so that many loans can take each step together:
// the P&I fill-in when pi_payment is 0, false with the field at fault when no analysis follows;
bool fill_in_payment(const SetupRecord& setup, const ColumnMap& map, LoanInput& loan,
                     RowError& error);
// then, when principal_remaining is 0, the principal fill-in, and whether an analysis follows;
bool check_derived_principal(const ColumnMap& map, const LoanInput& loan, RowError& error);
// then the analysis (simulate_plans into the outcome), and the batch's own figures, false when
// they overflow.
bool finish_outcome(const SetupRecord& setup, LoanOutcome& outcome, RowError& error);
// The last two steps for one loan, with its schedule rows appended to `schedule_rows` (none
// when it fails) as the months go by.
bool simulate_and_finish(const SetupRecord& setup, LoanOutcome& outcome, RowError& error,
                         ScheduleKind schedule, std::vector<ScheduleRow>* schedule_rows);

enum class OutputFormat { Csv, JsonLines, Xlsx };

// The fields a result row carries after its results, those of the columns the batch does not
// know: the row's fields at `map->carried`, named by `map->carried_names`.
struct CarriedFields {
  const ColumnMap* map = nullptr;
  const std::vector<std::string>* fields = nullptr;
};

// Whether a spreadsheet opening CSV would take the text for a formula: it begins with "=",
// "+", "-", "@", a tab or a CR. A sign before a plain number ("-12.50", "+1,000") is a
// number, which runs nothing, and is left as it is.
bool reads_as_formula(std::string_view text);
// Appends a CSV field of text; with `formula_safe`, one that reads as a formula gets a
// leading "'", which spreadsheets show as text.
void append_csv_text(std::string& out, std::string_view text, bool formula_safe);

// The header line of the CSV output, its line end included, with the names of the carried
// columns of `map` after the result columns.
std::string csv_header(std::string_view line_end = "\n", const ColumnMap* map = nullptr,
                       bool formula_safe = false);
// Appends the loan's result row, its line end included: `line_end` in CSV, LF in JSON. With
// `formula_safe`, CSV text cells that read as a formula are made safe (append_csv_text).
void append_result(std::string& out, OutputFormat format, const LoanOutcome& outcome,
                   std::string_view line_end = "\n", CarriedFields carried = {},
                   bool formula_safe = false);
// Appends a schedule row in the same way.
void append_schedule_row(std::string& out, OutputFormat format, ScheduleKind kind,
                         const ScheduleRow& row, std::string_view line_end = "\n");

// A JSON string; a byte that is not part of well-formed UTF-8 becomes U+FFFD.
void append_json_string(std::string& out, std::string_view s);

// An amount as "%.2f" in the C locale writes it; a whole number.
void append_amount(std::string& out, double value);
void append_int(std::string& out, long value);

}  // namespace qv::batch
