// One loan of the batch analysed as the analysis key would, and its result row.
#pragma once

#include <string>

#include "analysis/engine.h"
#include "app/records.h"
#include "batch/loan_fields.h"
#include "batch/loan_row.h"

namespace qv::batch {

// Drafts drawn in months 1 to `month` under `plan`: 24 a year semi-monthly, two a month; 26 a
// year bi-weekly, counted as the whole drafts due by the end of the month, 26 * month / 12
// rounded down.
int drafts_until(int month, int16_t plan);
// The months from `plan_month` to `monthly_month` in years, in tenths rounded half away from
// zero; kNoTenths when either is 0 (not paid off within 30 years).
int tenths_of_a_year(int monthly_month, int plan_month);

// Presses the analysis key on `outcome.loan` until the results appear: the P&I fill-in when
// pi_payment is 0, the principal fill-in when principal_remaining is 0, then the analysis.
// False, with the field at fault, when the results would never appear or overflow.
bool analyse_loan(const SetupRecord& setup, const ColumnMap& map, LoanOutcome& outcome,
                  RowError& error);

// The same in its steps, so that many loans can take each step together:
// the P&I fill-in when pi_payment is 0, false with the field at fault when no analysis follows;
bool fill_in_payment(const SetupRecord& setup, const ColumnMap& map, LoanInput& loan,
                     RowError& error);
// then, when principal_remaining is 0, the principal fill-in, and whether an analysis follows;
bool check_derived_principal(const ColumnMap& map, const LoanInput& loan, RowError& error);
// then the analysis (simulate_plans into the outcome), and the batch's own figures, false when
// they overflow.
bool finish_outcome(const SetupRecord& setup, LoanOutcome& outcome, RowError& error);

enum class OutputFormat { Csv, JsonLines };

// The header line of the CSV output, LF included.
std::string csv_header();
// Appends the loan's result row, LF included.
void append_result(std::string& out, OutputFormat format, const LoanOutcome& outcome);

}  // namespace qv::batch
