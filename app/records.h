// The loan being discussed, the lender settings and the results of the last analysis.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace qv {

inline constexpr int kClientNameChars = 40;
inline constexpr int kSettingChars = 50;  // printer strings and letterhead lines
inline constexpr int kYears = 30;

struct LoanInput {
  char client_name[kClientNameChars + 1];
  double original_loan_amount;
  double principal_remaining;
  int16_t payments_made;
  int16_t original_term;
  double annual_rate;
  double pi_payment;
  double impounds;
  double additional_principal;
  int16_t plan;  // 'B' Bi-Weekly, 'S' Semi-Monthly
  double total_monthly_payment;
  double plan_payment;
  double total_monthly_interest;
  double total_plan_interest;
  double total_monthly_principal;
  double total_plan_principal;
  double total_interest_saved;
};

// The lender settings. In memory the letterhead lines are always plain text; every text
// field holds at most 50 characters and its terminator.
struct SetupRecord {
  double draft_fee;
  double credit_rate;
  int16_t wide_width;
  int16_t wide_top_lines;
  char wide_printer_setup[kSettingChars + 1];
  int16_t wide_form_feed;  // 'y' or 'n'
  int16_t narrow_width;
  int16_t narrow_top_lines;
  char narrow_printer_setup[kSettingChars + 1];
  int16_t narrow_form_feed;
  char letterhead[4][kSettingChars + 1];
};

struct PlanResults {
  double monthly_interest[kYears];
  double monthly_principal[kYears];
  double monthly_balance[kYears];
  double plan_interest[kYears];
  double plan_principal[kYears];
  double plan_balance[kYears];
  double equity_growth[kYears];
  double interest_saved[kYears];
  double rounding;
  double plan_rounding;
};

// A text field of a record, up to its terminator and never past its array.
template <std::size_t N>
std::string field_text(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// The blank loan: empty name, every amount and count zero, plan 'B'.
LoanInput make_blank_loan();
// The built-in lender settings.
SetupRecord make_builtin_setup();

// The settings as the 334 bytes of the settings file (little-endian, no gaps),
// letterhead lines as the record holds them.
inline constexpr std::size_t kSetupRecordBytes = 334;
inline constexpr std::size_t kLetterheadOffsets[4] = {130, 181, 232, 283};
void setup_to_bytes(const SetupRecord& setup, uint8_t out[kSetupRecordBytes]);
// Overwrites the start of `setup` with the first `length` bytes (at most 334) of `bytes`, the
// rest keeping its values; afterwards every text field is terminated within its 51 bytes.
void setup_from_bytes(SetupRecord& setup, const uint8_t* bytes, std::size_t length);
// Ends every text field at its last byte at the latest.
void terminate_setup_texts(SetupRecord& setup);

// The records of the running program.
extern LoanInput g_loan;
extern const LoanInput g_blank_loan;
extern SetupRecord g_setup;
extern PlanResults g_results;

}  // namespace qv
