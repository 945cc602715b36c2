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

// The header line of the CSV output, its line end included.
std::string csv_header(std::string_view line_end = "\n");
// Appends the loan's result row, its line end included: `line_end` in CSV, LF in JSON.
void append_result(std::string& out, OutputFormat format, const LoanOutcome& outcome,
                   std::string_view line_end = "\n");
// Appends a schedule row in the same way.
void append_schedule_row(std::string& out, OutputFormat format, ScheduleKind kind,
                         const ScheduleRow& row, std::string_view line_end = "\n");

// An amount as "%.2f" in the C locale writes it; a whole number.
void append_amount(std::string& out, double value);
void append_int(std::string& out, long value);

}  // namespace qv::batch
