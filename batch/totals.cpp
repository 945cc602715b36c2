// Totals of the analysed loans, overall and by the values of a carried column, to the cent.
#include "batch/totals.h"

#include "analysis/money.h"

namespace qv::batch {

namespace {

// 10^36 cents: far past any book, and well inside the 128 bits.
__extension__ constexpr __int128 kMostCents = [] {
  __int128 v = 1;
  for (int i = 0; i < 36; ++i) v *= 10;
  return v;
}();

// The cases follow the order of kTotalColumns, which names the columns. An index without a case of
// its own falls to net_interest_saved, so a new column needs one here.
double amount_of(const LoanOutcome& o, int a) {
  switch (a) {
    case 0:
      return o.loan.principal_remaining;
    case 1:
      return o.loan.total_monthly_interest;
    case 2:
      return o.loan.total_plan_interest;
    case 3:
      return o.loan.total_interest_saved;
    case 4:
      return o.plan_draft_fees;
    default:
      return o.net_interest_saved;
  }
}

// The row of all loans shows its missing group as null in JSON and as the given value, an empty
// one, in CSV. The line end and formula_safe affect CSV only.
void append_row(std::string& out, OutputFormat format, const Sums& sums, bool grouped,
                bool is_group, const std::string& group_column, std::string_view value,
                std::string_view line_end, bool formula_safe) {
  const bool json = format == OutputFormat::JsonLines;
  const std::string kind = is_group ? "group" : "all";
  if (json) {
    out += "{\"totals\":";
    append_json_string(out, kind);
    if (grouped) {
      out += ',';
      append_json_string(out, group_column);
      out += ':';
      if (is_group) {
        append_json_string(out, value);
      } else {
        out += "null";
      }
    }
    out += ",\"loans\":";
    out += std::to_string(sums.loans);
    for (int a = 0; a < kTotalAmounts; ++a) {
      out += ",\"";
      out += kTotalColumns[a];
      out += "\":";
      const CentsSum& s = sums.amounts[static_cast<std::size_t>(a)];
      // A lost sum has empty text, which would break the JSON, so null stands in; CSV leaves the
      // cell empty.
      out += s.lost() ? "null" : s.text();
    }
    out += "}\n";
    return;
  }
  out += kind;
  if (grouped) {
    out += ',';
    append_csv_text(out, value, formula_safe);
  }
  out += ',';
  out += std::to_string(sums.loans);
  for (const CentsSum& s : sums.amounts) {
    out += ',';
    out += s.text();
  }
  out += line_end;
}

}  // namespace

// Reads the written digits as one whole number and skips the point: "-12.30" becomes 1230, then
// -1230 cents. This relies on the text having exactly two decimals.
void CentsSum::add(double amount) {
  if (lost_) return;
  char text[kPlainAmountChars];
  const char* const end = write_plain_amount(amount, text);
  Wide cents = 0;
  bool negative = false;
  for (const char* p = text; p != end; ++p) {
    if (*p == '-') {
      negative = true;
    } else if (*p >= '0' && *p <= '9') {
      cents = cents * 10 + (*p - '0');
      // Checked at each digit, so cents is below 10^36 before every step and below 10^37 after it,
      // which 128 bits hold.
      if (cents >= kMostCents) {
        lost_ = true;
        return;
      }
    } else if (*p != '.') {
      lost_ = true;  // not a number: the analysis refuses such a row first
      return;
    }
  }
  cents_ += negative ? -cents : cents;
  // Both parts were below 10^36 in size, so the sum cannot overflow before this check. Once set,
  // lost_ stays set, even if later amounts would bring the sum back.
  if (cents_ >= kMostCents || cents_ <= -kMostCents) lost_ = true;
}

// A loss on either side carries over, so a merged total never passes off a partial sum as whole.
void CentsSum::add(const CentsSum& other) {
  lost_ = lost_ || other.lost_;
  if (lost_) return;
  cents_ += other.cents_;
  if (cents_ >= kMostCents || cents_ <= -kMostCents) lost_ = true;
}

std::string CentsSum::text() const {
  if (lost_) return "";
  Wide magnitude = cents_ < 0 ? -cents_ : cents_;
  std::string digits;
  // Builds the digits from the last to the first and reverses them at the end. At least three
  // rounds run, so 5 cents gives "5", "0", ".", "0" and reads "0.05".
  for (int d = 0; d < 3 || magnitude != 0; ++d) {
    if (d == 2) digits += '.';
    digits += static_cast<char>('0' + static_cast<int>(magnitude % 10));
    magnitude /= 10;
  }
  if (cents_ < 0) digits += '-';
  return std::string(digits.rbegin(), digits.rend());
}

double CentsSum::dollars() const {
  if (lost_) return 0.0;
  // Read back from its text: the double nearest the exact decimal.
  return std::stod(text());
}

void Sums::add(const LoanOutcome& outcome) {
  // The loan counts even when one of its amounts makes a sum lost.
  ++loans;
  for (int a = 0; a < kTotalAmounts; ++a)
    amounts[static_cast<std::size_t>(a)].add(amount_of(outcome, a));
}

void Sums::add(const Sums& other) {
  loans += other.loans;
  for (std::size_t a = 0; a < amounts.size(); ++a) amounts[a].add(other.amounts[a]);
}

void Totals::clear() {
  overall_ = Sums{};
  groups_.clear();
}

// Counts the loan overall as well, so a caller must not also pass it to the overload without a
// group. An empty value forms a group of its own.
void Totals::add(std::string_view group, const LoanOutcome& outcome) {
  overall_.add(outcome);
  // The map compares strings with views directly, so a string is built only for a new group.
  auto at = groups_.find(group);
  if (at == groups_.end()) at = groups_.emplace(std::string(group), Sums{}).first;
  at->second.add(outcome);
}

// Whole cents add up without rounding, so totals gathered in parts and merged equal those of a
// single pass, as long as no sum is lost.
void Totals::add(const Totals& other) {
  overall_.add(other.overall_);
  for (const auto& [value, sums] : other.groups_) {
    auto at = groups_.find(value);
    if (at == groups_.end()) at = groups_.emplace(value, Sums{}).first;
    at->second.add(sums);
  }
}

std::string totals_text(const Totals& totals, OutputFormat format, const std::string& group_column,
                        std::string_view line_end, bool formula_safe) {
  // Only the column depends on this: any groups in the totals still get their rows without a name,
  // but then without their values.
  const bool grouped = !group_column.empty();
  std::string out;
  if (format == OutputFormat::Csv) {
    out += "totals";
    if (grouped) {
      out += ',';
      append_csv_text(out, group_column, formula_safe);
    }
    out += ",loans";
    for (const std::string_view name : kTotalColumns) {
      out += ',';
      out += name;
    }
    out += line_end;
  }
  for (const auto& [value, sums] : totals.groups())
    append_row(out, format, sums, grouped, true, group_column, value, line_end, formula_safe);
  // Comes last and is written even with no loans, with a count of 0 and sums of "0.00".
  append_row(out, format, totals.overall(), grouped, false, group_column, "", line_end,
             formula_safe);
  return out;
}

}  // namespace qv::batch
