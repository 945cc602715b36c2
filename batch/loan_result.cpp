// One loan of the batch analysed as the analysis key would, and its result row.
#include "batch/loan_result.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "analysis/money.h"
#include "analysis/plan_benefits.h"
#include "batch/names.h"

namespace qv::batch {

namespace {

constexpr int kMonths = 360;

RowError fault(const ColumnMap& map, int field, std::string reason) {
  const int index = map.index[static_cast<std::size_t>(field)];
  return RowError{index < 0 ? 0 : index + 1, std::string(input_column(field).name),
                  std::move(reason)};
}

// The first column whose figure is not finite, or nullptr.
const LoanColumn* overflowing(const LoanOutcome& o) {
  for (const LoanColumn& column : kLoanColumns) {
    if (column.kind != FieldKind::Amount && column.kind != FieldKind::Rate) continue;
    const double x = column.figure != nullptr ? o.*column.figure : o.loan.*column.loan_figure;
    if (!std::isfinite(x)) return &column;
  }
  return nullptr;
}

// A rate as the shortest text that reads back as the same value, as to_chars writes it. With a
// whole part of one to six digits that text is the one with the fewest decimals that reads
// back, found by trying a few, as most rates have; any other value is left to to_chars.
char* write_shortest(double value, char* out, char* end) {
  static constexpr double kPowers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
  const double magnitude = std::fabs(value);
  if (magnitude >= 1.0 && magnitude < 1e6) {
    for (int decimals = 0; decimals <= 8; ++decimals) {
      // Below 2^50, the product is within a quarter of the whole number of a text that reads
      // back, so that rounding it finds that text when there is one.
      const double whole = std::nearbyint(magnitude * kPowers[decimals]);
      if (whole / kPowers[decimals] != magnitude) continue;
      // From 10000 on, to_chars may write a whole number shorter with an exponent.
      if (decimals == 0 && whole >= 1e4) break;
      char digits[24];
      char* p = digits + sizeof digits;
      auto rest = static_cast<std::uint64_t>(whole);
      for (int d = 0; rest != 0 || d <= decimals; ++d) {
        if (d == decimals && d > 0) *--p = '.';
        *--p = static_cast<char>('0' + rest % 10);
        rest /= 10;
      }
      if (std::signbit(value)) *out++ = '-';
      const auto length = static_cast<std::size_t>(digits + sizeof digits - p);
      std::memcpy(out, p, length);
      return out + length;
    }
  }
  return std::to_chars(out, end, value).ptr;
}

// The text of a row, gathered on the stack and appended to the output a kilobyte at a time:
// a row is some thirty pieces, each a call and a check of room when appended on its own.
class RowText {
 public:
  explicit RowText(std::string& out) : out_(out) {}
  RowText(const RowText&) = delete;
  RowText& operator=(const RowText&) = delete;
  ~RowText() { flush(); }

  void add(char c) {
    if (used_ == kSize) flush();
    buffer_[used_++] = c;
  }
  void add(std::string_view text) {
    if (text.size() > kSize - used_) flush();
    if (text.size() > kSize) {
      out_.append(text);
      return;
    }
    std::memcpy(buffer_ + used_, text.data(), text.size());
    used_ += text.size();
  }
  void add_amount(double value) {
    room(kPlainAmountChars);
    used_ = static_cast<std::size_t>(write_plain_amount(value, buffer_ + used_) - buffer_);
  }
  void add_int(long value) {
    room(kIntChars);
    used_ = static_cast<std::size_t>(std::to_chars(buffer_ + used_, buffer_ + kSize, value).ptr -
                                     buffer_);
  }
  // A rate as the shortest text that reads back as the same value.
  void add_number(double value) {
    room(kNumberChars);
    used_ =
        static_cast<std::size_t>(write_shortest(value, buffer_ + used_, buffer_ + kSize) - buffer_);
  }
  // The output itself, for a piece written by a function of its own: what came before is
  // appended first.
  std::string& out() {
    flush();
    return out_;
  }

 private:
  static constexpr std::size_t kSize = 1024;
  static constexpr std::size_t kIntChars = 24;
  static constexpr std::size_t kNumberChars = 40;
  static_assert(kPlainAmountChars <= kSize);

  void room(std::size_t n) {
    if (kSize - used_ < n) flush();
  }
  void flush() {
    out_.append(buffer_, used_);
    used_ = 0;
  }

  std::string& out_;
  std::size_t used_ = 0;
  char buffer_[kSize];
};

}  // namespace

// A JSON string; a byte that is not part of well-formed UTF-8 becomes U+FFFD.
void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  while (!s.empty()) {
    const unsigned char c = static_cast<unsigned char>(s.front());
    if (c >= 0x80) {
      const std::size_t n = utf8_sequence(s);  // more than 1: the lead is not ASCII
      if (n == 0) {
        out += "\\ufffd";
        s.remove_prefix(1);
      } else {
        out.append(s.substr(0, n));
        s.remove_prefix(n);
      }
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
    s.remove_prefix(1);
  }
  out += '"';
}

bool reads_as_formula(std::string_view text) {
  if (text.empty()) return false;
  const char first = text.front();
  if (first == '=' || first == '@' || first == '\t' || first == '\r') return true;
  if (first != '+' && first != '-') return false;
  // Digits and the marks of a number only: nothing there names a cell or a function.
  bool digit = false;
  for (const char c : text.substr(1)) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c != '.' && c != ',' && c != '$' && c != '%') {
      return true;
    }
  }
  return !digit;
}

void append_csv_text(std::string& out, std::string_view text, bool formula_safe) {
  if (!formula_safe || !reads_as_formula(text)) {
    append_csv_field(out, text);
    return;
  }
  std::string safe = "'";
  safe += text;
  append_csv_field(out, safe);
}

// An amount as "%.2f" in the C locale writes it: every digit, two decimals, no separators.
void append_amount(std::string& out, double value) {
  char text[kPlainAmountChars];
  out.append(text, static_cast<std::size_t>(write_plain_amount(value, text) - text));
}

void append_int(std::string& out, long value) {
  char text[24];
  const auto end = std::to_chars(text, text + sizeof text, value);
  out.append(text, static_cast<std::size_t>(end.ptr - text));
}

int tenths_of_a_year(int monthly_month, int plan_month) {
  if (monthly_month == 0 || plan_month == 0) return kNoTenths;
  // Months in tenths of a year, rounded half away from zero: 10 x months / 12.
  const int tenths_x12 = 10 * (monthly_month - plan_month);
  return tenths_x12 >= 0 ? (tenths_x12 + 6) / 12 : -((-tenths_x12 + 6) / 12);
}

bool fill_in_payment(const SetupRecord& setup, const ColumnMap& map, LoanInput& loan,
                     RowError& error) {
  if (loan.pi_payment != 0) return true;
  PlanResults unused;  // a fill-in leaves the results alone
  if (analysis_step(loan, setup, unused) == AnalysisStep::PaymentImpossible) {
    error = loan.original_term == 0
                ? fault(map, loan_field("original_term"), "a term of 0 gives no P&I payment")
                : fault(map, loan_field("annual_rate"), "this rate gives no P&I payment");
    return false;
  }
  // The key would fill in the same zero payment on every press.
  if (loan.pi_payment == 0) {
    error = fault(map, loan_field("original_loan_amount"),
                  "the P&I payment works out at 0.00, so no analysis follows");
    return false;
  }
  return true;
}

bool check_derived_principal(const ColumnMap& map, const LoanInput& loan, RowError& error) {
  // A derived zero would be derived again on every press.
  if (loan.principal_remaining == 0) {
    error = fault(map, loan_field("principal_remaining"),
                  "derived from payments_made it is 0, so no analysis follows");
    return false;
  }
  // The entry screen refuses these loans with the same words.
  if (loan.principal_remaining < 0) {
    const std::string refusal = paid_off_refusal(loan);
    error = fault(map, loan_field("payments_made"),
                  refusal.empty() ? "derived from payments_made it is below 0" : refusal);
    return false;
  }
  if (!std::isfinite(loan.principal_remaining)) {
    error =
        fault(map, loan_field("principal_remaining"), "derived from payments_made it overflows");
    return false;
  }
  return true;
}

bool finish_outcome(const SetupRecord& setup, LoanOutcome& outcome, RowError& error) {
  const LoanInput& loan = outcome.loan;
  const PlanResults& r = outcome.results;
  outcome.monthly_payoff_month =
      payoff_month(loan, setup, r, Balance::Monthly, outcome.payoff.monthly);
  outcome.plan_payoff_month = payoff_month(loan, setup, r, Balance::Plan, outcome.payoff.plan);
  outcome.monthly_leftover = r.rounding;
  outcome.payoff_tenths_saved =
      tenths_of_a_year(outcome.monthly_payoff_month, outcome.plan_payoff_month);
  const int until = outcome.plan_payoff_month != 0 ? outcome.plan_payoff_month : kMonths;
  outcome.plan_draft_fees = setup.draft_fee * plan_drafts(until, loan.plan);
  outcome.net_interest_saved =
      net_interest_saved(loan.total_interest_saved, outcome.plan_draft_fees);
  if (const LoanColumn* column = overflowing(outcome)) {
    error = RowError{0, std::string(column->name), "the figures overflow"};
    return false;
  }
  return true;
}

bool analyse_loan(const SetupRecord& setup, const ColumnMap& map, LoanOutcome& outcome,
                  RowError& error, ScheduleKind schedule, std::vector<ScheduleRow>* schedule_rows) {
  LoanInput& loan = outcome.loan;
  if (!fill_in_payment(setup, map, loan, error)) return false;
  if (loan.principal_remaining == 0) {
    analysis_step(loan, setup, outcome.results);  // the principal fill-in
    if (!check_derived_principal(map, loan, error)) return false;
  }
  return simulate_and_finish(setup, outcome, error, schedule, schedule_rows);
}

bool simulate_and_finish(const SetupRecord& setup, LoanOutcome& outcome, RowError& error,
                         ScheduleKind schedule, std::vector<ScheduleRow>* schedule_rows) {
  if (schedule == ScheduleKind::None) {
    simulate_plans(outcome.loan, setup, outcome.results, &outcome.payoff);
    return finish_outcome(setup, outcome, error);
  }
  const std::size_t rows_before = schedule_rows->size();
  ScheduleCollector collector(schedule, outcome.line, schedule_rows);
  simulate_plans(outcome.loan, setup, outcome.results, &outcome.payoff, &ScheduleCollector::observe,
                 &collector);
  if (!finish_outcome(setup, outcome, error)) {
    schedule_rows->resize(rows_before);
    return false;
  }
  collector.finish(outcome.results);
  return true;
}

std::string csv_header(std::string_view line_end, const ColumnMap* map, bool formula_safe) {
  std::string out;
  for (const LoanColumn& column : kLoanColumns) {
    if (!out.empty()) out += ',';
    out += column.name;
  }
  if (map != nullptr) {
    for (const std::string& name : map->carried_names) {
      out += ',';
      append_csv_text(out, name, formula_safe);
    }
  }
  out += line_end;
  return out;
}

void append_schedule_row(std::string& out, OutputFormat format, ScheduleKind kind,
                         const ScheduleRow& row, std::string_view line_end) {
  RowText text(out);
  if (format == OutputFormat::JsonLines) {
    text.add("{\"line\":");
    text.add_int(row.line);
    text.add(",\"");
    text.add(schedule_period_name(kind));
    text.add("\":");
    text.add_int(row.period);
    for (int f = 0; f < kScheduleFigures; ++f) {
      text.add(",\"");
      text.add(kScheduleFigureNames[f]);
      text.add("\":");
      text.add_amount(row.figures[f]);
    }
    text.add("}\n");
    return;
  }
  text.add_int(row.line);
  text.add(',');
  text.add_int(row.period);
  for (const double figure : row.figures) {
    text.add(',');
    text.add_amount(figure);
  }
  text.add(line_end);
}

void append_result(std::string& out, OutputFormat format, const LoanOutcome& o,
                   std::string_view line_end, CarriedFields carried, bool formula_safe) {
  const bool json = format == OutputFormat::JsonLines;
  RowText text(out);
  bool first = true;
  for (const LoanColumn& column : kLoanColumns) {
    if (json) {
      text.add(first ? "{\"" : ",\"");
      text.add(column.name);
      text.add("\":");
    } else if (!first) {
      text.add(',');
    }
    first = false;
    switch (column.kind) {
      case FieldKind::Line:
        text.add_int(o.*column.line);
        break;
      case FieldKind::Text: {
        // Bytes that are not UTF-8 become U+FFFD: escaped in JSON, as themselves in CSV.
        std::string scratch;
        const std::string_view raw = given_name(o);
        if (json) {
          append_json_string(text.out(), o.name_in_cp437 ? name_as_utf8(raw, true, scratch) : raw);
        } else {
          append_csv_text(text.out(), name_as_utf8(raw, o.name_in_cp437, scratch), formula_safe);
        }
        break;
      }
      case FieldKind::Amount:
        text.add_amount(column.figure != nullptr ? o.*column.figure : o.loan.*column.loan_figure);
        break;
      case FieldKind::Rate:
        text.add_number(o.loan.*column.loan_figure);
        break;
      case FieldKind::Count:
        text.add_int(o.loan.*column.loan_count);
        break;
      case FieldKind::Plan: {
        const char plan[2] = {static_cast<char>(o.loan.*column.loan_count), '\0'};
        if (json) {
          append_json_string(text.out(), plan);
        } else {
          text.add(plan);
        }
        break;
      }
      case FieldKind::Tenths: {
        const int t = o.*column.month;
        if (t != kNoTenths) {
          if (t < 0) text.add('-');
          text.add_int(std::abs(t) / 10);
          text.add('.');
          text.add(static_cast<char>('0' + std::abs(t) % 10));
        } else if (json) {
          text.add("null");
        }
        break;
      }
      case FieldKind::Month: {
        const int m = o.*column.month;
        if (m != 0) {
          text.add_int(m);
        } else if (json) {
          text.add("null");
        }
        break;
      }
    }
  }
  if (carried.map != nullptr) {
    const std::vector<int>& columns = carried.map->carried;
    for (std::size_t c = 0; c < columns.size(); ++c) {
      const std::string& field = (*carried.fields)[static_cast<std::size_t>(columns[c])];
      if (json) {
        text.add(',');
        append_json_string(text.out(), carried.map->carried_names[c]);
        text.add(':');
        append_json_string(text.out(), field);
      } else {
        text.add(',');
        append_csv_text(text.out(), field, formula_safe);
      }
    }
  }
  text.add(json ? std::string_view("}\n") : line_end);
}

}  // namespace qv::batch
