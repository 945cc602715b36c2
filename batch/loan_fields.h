// The batch's one table of a loan's fields and result columns, which the reader and writers follow.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "analysis/engine.h"
#include "app/records.h"

namespace qv::batch {

inline constexpr int kNoTenths = -2147483647 - 1;

// An analysed loan of the batch but for its yearly results: the loan and the figures the batch
// adds.
struct LoanFigures {
  long line = 0;  // the input line of the loan's row
  LoanInput loan{};
  PayoffMonths payoff;  // as the simulation reports them
  // The months by the one payoff rule (payoff_month); 0 when not within 30 years.
  int monthly_payoff_month = 0;
  int plan_payoff_month = 0;
  double plan_draft_fees = 0.0;
  double net_interest_saved = 0.0;
  double monthly_leftover = 0.0;  // the monthly plan's balance after month 360
  // The monthly payoff month minus the plan's, in tenths of a year; kNoTenths when either
  // plan is not paid off within 30 years.
  int payoff_tenths_saved = kNoTenths;
  // The name as the record holds it, in code page 437; false when the input's name had a
  // character that code page lacks, or was not UTF-8, and is kept as its bytes were.
  bool name_in_cp437 = true;
  // The name as the input gave it, when it is not in code page 437: the record holds as much of
  // it as its bytes take.
  std::string utf8_name;
};

// The name of the input's row: in code page 437 when `name_in_cp437`, else UTF-8.
inline std::string_view given_name(const LoanFigures& o) {
  return o.name_in_cp437 ? std::string_view(o.loan.client_name) : std::string_view(o.utf8_name);
}

// One analysed loan of the batch: the loan with its results and the figures the batch adds.
struct LoanOutcome : LoanFigures {
  PlanResults results{};
};

enum class FieldKind : std::uint8_t {
  Line,    // the input line, a whole number
  Text,    // the client's name
  Amount,  // dollars, written with two decimals
  Rate,    // a percentage, written as the shortest text that reads back as the same value
  Count,   // a 16-bit whole number
  Plan,    // 'B' or 'S'
  Month,   // 1-360, or none
  Tenths,  // tenths of a whole, written with one decimal, or none
};

// Whether the input's header may name a column, as it may a loan field, or the column is a
// result only the analysis gives.
enum class FieldSource : bool { Result, Input };
// Whether an input field may hold a negative value.
enum class FieldSign : bool { NotNegative, NegativeOk };

// One column: its name, its kind, where its value lives and, for a text, the most characters
// it holds. Exactly one member pointer is set, the one the kind reads. An input field that
// may not be negative says so.
struct LoanColumn {
  std::string_view name;
  FieldKind kind;
  int width = 0;
  bool input = false;  // a loan field that the input's header may name
  bool negative_ok = false;
  long LoanOutcome::*line = nullptr;
  char (LoanInput::*text)[kClientNameChars + 1] = nullptr;
  double LoanInput::*loan_figure = nullptr;
  std::int16_t LoanInput::*loan_count = nullptr;
  double LoanOutcome::*figure = nullptr;
  int LoanOutcome::*month = nullptr;
};

namespace columns {

constexpr LoanColumn line(std::string_view name, long LoanOutcome::*m) {
  LoanColumn c{name, FieldKind::Line};
  c.line = m;
  return c;
}
constexpr LoanColumn text(std::string_view name, char (LoanInput::*m)[kClientNameChars + 1]) {
  LoanColumn c{name, FieldKind::Text, kClientNameChars};
  c.input = true;
  c.text = m;
  return c;
}
// A figure of the loan: one the input gives, or a result of the analysis.
constexpr LoanColumn figure(std::string_view name, FieldKind kind, double LoanInput::*m,
                            FieldSource source) {
  LoanColumn c{name, kind};
  c.input = source == FieldSource::Input;
  c.loan_figure = m;
  return c;
}
// A whole number the input gives.
constexpr LoanColumn count(std::string_view name, FieldKind kind, std::int16_t LoanInput::*m,
                           FieldSign sign = FieldSign::NotNegative) {
  LoanColumn c{name, kind};
  c.input = true;
  c.negative_ok = sign == FieldSign::NegativeOk;
  c.loan_count = m;
  return c;
}
// A figure the batch adds to the analysis.
constexpr LoanColumn outcome(std::string_view name, double LoanOutcome::*m) {
  LoanColumn c{name, FieldKind::Amount};
  c.figure = m;
  return c;
}
constexpr LoanColumn whole(std::string_view name, FieldKind kind, int LoanOutcome::*m) {
  LoanColumn c{name, kind};
  c.month = m;
  return c;
}

}  // namespace columns

// The result row's columns in order; the loan fields a row may give are among them, in the
// loan's record order.
inline constexpr LoanColumn kLoanColumns[] = {
    columns::line("line", &LoanOutcome::line),
    columns::text("client_name", &LoanInput::client_name),
    columns::figure("original_loan_amount", FieldKind::Amount, &LoanInput::original_loan_amount,
                    FieldSource::Input),
    columns::figure("principal_remaining", FieldKind::Amount, &LoanInput::principal_remaining,
                    FieldSource::Input),
    // The analysis key takes a negative count of payments made as none made.
    columns::count("payments_made", FieldKind::Count, &LoanInput::payments_made,
                   FieldSign::NegativeOk),
    columns::count("original_term", FieldKind::Count, &LoanInput::original_term),
    columns::figure("annual_rate", FieldKind::Rate, &LoanInput::annual_rate, FieldSource::Input),
    columns::figure("pi_payment", FieldKind::Amount, &LoanInput::pi_payment, FieldSource::Input),
    columns::figure("impounds", FieldKind::Amount, &LoanInput::impounds, FieldSource::Input),
    columns::figure("additional_principal", FieldKind::Amount, &LoanInput::additional_principal,
                    FieldSource::Input),
    columns::count("plan", FieldKind::Plan, &LoanInput::plan),
    columns::figure("total_monthly_payment", FieldKind::Amount, &LoanInput::total_monthly_payment,
                    FieldSource::Result),
    columns::figure("plan_payment", FieldKind::Amount, &LoanInput::plan_payment,
                    FieldSource::Result),
    columns::figure("total_monthly_interest", FieldKind::Amount, &LoanInput::total_monthly_interest,
                    FieldSource::Result),
    columns::figure("total_plan_interest", FieldKind::Amount, &LoanInput::total_plan_interest,
                    FieldSource::Result),
    columns::figure("total_monthly_principal", FieldKind::Amount,
                    &LoanInput::total_monthly_principal, FieldSource::Result),
    columns::figure("total_plan_principal", FieldKind::Amount, &LoanInput::total_plan_principal,
                    FieldSource::Result),
    columns::figure("total_interest_saved", FieldKind::Amount, &LoanInput::total_interest_saved,
                    FieldSource::Result),
    columns::whole("monthly_payoff_month", FieldKind::Month, &LoanOutcome::monthly_payoff_month),
    columns::whole("plan_payoff_month", FieldKind::Month, &LoanOutcome::plan_payoff_month),
    columns::outcome("plan_draft_fees", &LoanOutcome::plan_draft_fees),
    columns::outcome("net_interest_saved", &LoanOutcome::net_interest_saved),
    columns::outcome("monthly_leftover", &LoanOutcome::monthly_leftover),
    columns::whole("payoff_years_saved", FieldKind::Tenths, &LoanOutcome::payoff_tenths_saved),
};
inline constexpr int kColumns = static_cast<int>(std::size(kLoanColumns));

// The loan fields a row may give, as indexes into kLoanColumns, in table order.
inline constexpr int kLoanFields = [] {
  int n = 0;
  for (const LoanColumn& c : kLoanColumns) n += c.input ? 1 : 0;
  return n;
}();
inline constexpr std::array<int, kLoanFields> kInputColumns = [] {
  std::array<int, kLoanFields> at{};
  int n = 0;
  for (int i = 0; i < kColumns; ++i)
    if (kLoanColumns[i].input) at[static_cast<std::size_t>(n++)] = i;
  return at;
}();

// The input field of that name, for naming a field in code; a name that is none fails to build.
consteval int loan_field(std::string_view name) {
  for (int f = 0; f < kLoanFields; ++f)
    if (kLoanColumns[kInputColumns[static_cast<std::size_t>(f)]].name == name) return f;
  throw "no such loan field";
}

constexpr const LoanColumn& input_column(int field) {
  return kLoanColumns[kInputColumns[static_cast<std::size_t>(field)]];
}

}  // namespace qv::batch
