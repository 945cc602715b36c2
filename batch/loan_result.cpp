// One loan of the batch analysed as the analysis key would, and its result row.
#include "batch/loan_result.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

#include "analysis/money.h"

namespace qv::batch {

namespace {

constexpr int kMonths = 360;

// The column names of a result row, in order.
constexpr const char* kColumns[] = {
    "line",
    "client_name",
    "original_loan_amount",
    "principal_remaining",
    "payments_made",
    "original_term",
    "annual_rate",
    "pi_payment",
    "impounds",
    "additional_principal",
    "plan",
    "total_monthly_payment",
    "plan_payment",
    "total_monthly_interest",
    "total_plan_interest",
    "total_monthly_principal",
    "total_plan_principal",
    "total_interest_saved",
    "monthly_payoff_month",
    "plan_payoff_month",
    "plan_draft_fees",
    "net_interest_saved",
};

RowError fault(const ColumnMap& map, LoanField field, std::string reason) {
  const int index = map.index[static_cast<int>(field)];
  return RowError{index < 0 ? 0 : index + 1, loan_field_name(field), std::move(reason)};
}

bool all_finite(const LoanOutcome& o) {
  const LoanInput& l = o.loan;
  const double figures[] = {l.principal_remaining,     l.pi_payment,
                            l.total_monthly_payment,   l.plan_payment,
                            l.total_monthly_interest,  l.total_plan_interest,
                            l.total_monthly_principal, l.total_plan_principal,
                            l.total_interest_saved,    o.plan_draft_fees,
                            o.net_interest_saved};
  for (const double x : figures)
    if (!std::isfinite(x)) return false;
  return true;
}

// An amount as "%.2f" in the C locale writes it: every digit, two decimals, no separators.
void append_amount(std::string& out, double value) {
  char text[360];  // the largest finite double has 309 integer digits
  const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2);
  out.append(text, end.ptr);
}

// A rate as the shortest text that reads back as the same value.
void append_number(std::string& out, double value) {
  char text[40];
  const auto end = std::to_chars(text, text + sizeof text, value);
  out.append(text, end.ptr);
}

void append_int(std::string& out, long value) {
  char text[24];
  const auto end = std::to_chars(text, text + sizeof text, value);
  out.append(text, end.ptr);
}

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0.
std::size_t utf8_sequence(std::string_view s) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  return length;
}

// A JSON string; a byte that is not part of well-formed UTF-8 becomes U+FFFD.
void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  while (!s.empty()) {
    const unsigned char c = static_cast<unsigned char>(s.front());
    if (c >= 0x80) {
      const std::size_t n = utf8_sequence(s);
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

}  // namespace

int drafts_until(int month, int16_t plan) {
  return plan == 'S' ? 2 * month : 26 * month / 12;
}

bool analyse_loan(const SetupRecord& setup, const ColumnMap& map, LoanOutcome& outcome,
                  RowError& error) {
  LoanInput& loan = outcome.loan;
  for (;;) {
    switch (analysis_step(loan, setup, outcome.results, &outcome.payoff)) {
      case AnalysisStep::PaymentImpossible:
        error = loan.original_term == 0
                    ? fault(map, LoanField::original_term, "a term of 0 gives no P&I payment")
                    : fault(map, LoanField::annual_rate, "this rate gives no P&I payment");
        return false;
      case AnalysisStep::PaymentFilled:
        // The key would fill in the same zero payment on every press.
        if (loan.pi_payment == 0) {
          error = fault(map, LoanField::original_loan_amount,
                        "the P&I payment works out at 0.00, so no analysis follows");
          return false;
        }
        continue;
      case AnalysisStep::PrincipalFilled:
        // A derived zero would be derived again on every press.
        if (loan.principal_remaining == 0) {
          error = fault(map, LoanField::principal_remaining,
                        "derived from payments_made it is 0, so no analysis follows");
          return false;
        }
        if (!std::isfinite(loan.principal_remaining)) {
          error =
              fault(map, LoanField::principal_remaining, "derived from payments_made it overflows");
          return false;
        }
        continue;
      case AnalysisStep::Analysed:
        break;
    }
    break;
  }
  const int until = outcome.payoff.plan != 0 ? outcome.payoff.plan : kMonths;
  outcome.plan_draft_fees = setup.draft_fee * drafts_until(until, loan.plan);
  // From the two figures as printed, so that the row adds up to the cent.
  outcome.net_interest_saved =
      round_cents(round_cents(loan.total_interest_saved) - round_cents(outcome.plan_draft_fees));
  if (!all_finite(outcome)) {
    error = RowError{0, "", "the figures overflow"};
    return false;
  }
  return true;
}

std::string csv_header() {
  std::string out;
  for (const char* name : kColumns) {
    if (!out.empty()) out += ',';
    out += name;
  }
  return out + '\n';
}

void append_result(std::string& out, OutputFormat format, const LoanOutcome& o) {
  const LoanInput& l = o.loan;
  const bool json = format == OutputFormat::JsonLines;
  int column = 0;
  // Starts the next value: the separator and, in JSON, its name.
  const auto next = [&]() -> std::string& {
    if (json) {
      out += column == 0 ? "{\"" : ",\"";
      out += kColumns[column];
      out += "\":";
    } else if (column != 0) {
      out += ',';
    }
    ++column;
    return out;
  };
  const auto month = [&](int m) {
    next();
    if (m != 0) {
      append_int(out, m);
    } else if (json) {
      out += "null";
    }
  };
  const char plan[2] = {static_cast<char>(l.plan), '\0'};

  append_int(next(), o.line);
  if (json) {
    append_json_string(next(), l.client_name);
  } else {
    append_csv_field(next(), l.client_name);
  }
  append_amount(next(), l.original_loan_amount);
  append_amount(next(), l.principal_remaining);
  append_int(next(), l.payments_made);
  append_int(next(), l.original_term);
  append_number(next(), l.annual_rate);
  append_amount(next(), l.pi_payment);
  append_amount(next(), l.impounds);
  append_amount(next(), l.additional_principal);
  if (json) {
    append_json_string(next(), plan);
  } else {
    next() += plan;
  }
  append_amount(next(), l.total_monthly_payment);
  append_amount(next(), l.plan_payment);
  append_amount(next(), l.total_monthly_interest);
  append_amount(next(), l.total_plan_interest);
  append_amount(next(), l.total_monthly_principal);
  append_amount(next(), l.total_plan_principal);
  append_amount(next(), l.total_interest_saved);
  month(o.payoff.monthly);
  month(o.payoff.plan);
  append_amount(next(), o.plan_draft_fees);
  append_amount(next(), o.net_interest_saved);
  if (json) out += '}';
  out += '\n';
}

}  // namespace qv::batch
