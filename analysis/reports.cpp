// The wide and narrow reports built as lines of text from the loan, the settings and results.
#include "analysis/reports.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "analysis/money.h"

namespace qv {

namespace {

// printf into a string of exactly the formatted length: a long amount widens, never cuts.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Measures and writes in one pass when the text fits the stack buffer; a longer text costs a
// second pass into a string sized from the first pass's count.
std::string format(const char* fmt, ...) {
  char small[160];
  va_list args;
  va_start(args, fmt);
  // The first vsnprintf uses up args, so the second pass needs its own copy, taken before that
  // call. Each way out has to end the copy too.
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(small, sizeof small, fmt, args);
  va_end(args);
  std::string out;
  // A negative count is a formatting error: the caller gets an empty string, so the line loses
  // that piece and its padding.
  if (n < 0) {
    va_end(again);
    return out;
  }
  // The count leaves out the closing zero, hence the strict comparison: 159 characters fit in the
  // 160 bytes, while 160 would already have lost their last one.
  if (static_cast<std::size_t>(n) < sizeof small) {
    out.assign(small, static_cast<std::size_t>(n));
  } else {
    // One extra place for the zero that vsnprintf writes at the end; the last resize drops it, so
    // it never becomes part of the line.
    out.resize(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), fmt, again);
    out.resize(static_cast<std::size_t>(n));
  }
  va_end(again);
  return out;
}

// Dollar text, "$" and the money text, in the caller's buffer so that several amounts of one
// line can stand side by side.
struct Dollars {
  explicit Dollars(double value) {
    text[0] = '$';
    format_amount(value, text + 1, 2);
  }
  char text[40];
};

// The pointer leads into the Dollars object itself. A temporary made in a call's arguments lives
// until the end of the whole statement, long enough for format to copy the text; a pointer kept
// for a later statement would dangle.
const char* d(const Dollars& dollars) {
  return dollars.text;
}

// Zero or less gives an empty string; without the test a negative count would turn into a huge
// unsigned length.
std::string spaces(int n) {
  return std::string(n > 0 ? static_cast<std::size_t>(n) : 0, ' ');
}

// Only a capital 'S' selects the semi-monthly wording; every other value of plan reads as
// bi-weekly.
bool semi_monthly(const LoanInput& loan) {
  return loan.plan == 'S';
}

const char* title(const LoanInput& loan) {
  return semi_monthly(loan) ? "Semi-Monthly Mortgage Payment Plan -- Summary of Benefits"
                            : "Bi-Weekly Mortgage Payment Plan -- Summary of Benefits";
}

// The result is a format string, not finished text: it must go to format with exactly one string
// argument. Both labels take 28 columns, so with the 13 of the amount either one fills a 41-column
// block.
const char* plan_interest_label(const LoanInput& loan) {
  return semi_monthly(loan) ? "TOTAL INTEREST-SEMI-MO  PLAN%13s"
                            : "TOTAL INTEREST-BIWEEKLY PLAN%13s";
}

// An empty letterhead line or client name still adds its line, so what follows stays at the same
// height on the page.
void add_heading(std::vector<std::string>& lines, const LoanInput& loan, const SetupRecord& setup) {
  for (const auto& line : setup.letterhead) lines.push_back(field_text(line));
  lines.emplace_back();
  lines.emplace_back(title(loan));
  lines.emplace_back();
  lines.push_back(field_text(loan.client_name));
  lines.emplace_back();
  lines.emplace_back();
}

// The upper part is three blocks of 35, 41 and 41 columns with gaps of 3, 123 in all. The yearly
// table below is 8 + 42 + 2 + 42 + 2 + 28 = 124. A label changed in length needs its padding
// changed to match. The widths are minimums: an amount over 13 characters, dollar sign included,
// pushes the rest of its line to the right.
void add_wide_body(std::vector<std::string>& lines, const LoanInput& loan, const PlanResults& r) {
  const bool s = semi_monthly(loan);
  const std::string gap3 = spaces(3);
  const std::string blank41 = spaces(41);

  lines.push_back(
      format("ORIGINAL LOAN AMOUNT  %13s", d(Dollars(loan.original_loan_amount))) + gap3 +
      format("CURRENT P & I PAYMENT       %13s", d(Dollars(loan.pi_payment))) + gap3 +
      format("TOTAL INTEREST-EXISTING PLAN%13s", d(Dollars(loan.total_monthly_interest))));
  // The blank block stands in for the missing third figure, keeping this line as long as its
  // neighbours.
  lines.push_back(format("PAYMENTS MADE TO DATE           %3d", loan.payments_made) + gap3 +
                  format("IMPOUNDS                    %13s", d(Dollars(loan.impounds))) + gap3 +
                  blank41);
  lines.push_back(
      format("PRINCIPAL REMAINING   %13s", d(Dollars(loan.principal_remaining))) + gap3 +
      format("ADDL PRINCIPAL PAYMENT      %13s", d(Dollars(loan.additional_principal))) + gap3 +
      format(plan_interest_label(loan), d(Dollars(loan.total_plan_interest))));
  // 35 + 3 + 29 + 13 + 2 + 41 gives the same 123 columns as the lines around it.
  lines.push_back(spaces(35) + gap3 + spaces(29) + std::string(13, '-') + spaces(2) + blank41);
  // The rate is printed as stored, in percent and not as a fraction: 6.375 comes out as " 6.375%".
  lines.push_back(
      format("ANNUAL INTEREST RATE        %6.3lf%%", loan.annual_rate) + gap3 +
      format("TOTAL/NEW MONTHLY PAYMENT   %13s", d(Dollars(loan.total_monthly_payment))) + gap3 +
      format("TOTAL INTEREST SAVED        %13s", d(Dollars(loan.total_interest_saved))));
  lines.emplace_back();
  lines.push_back(
      format("ORIGINAL TERM OF LOAN           %3d", loan.original_term) + gap3 +
      format(s ? "SEMI-MONTHLY PAYMENT        %13s" : "BI-WEEKLY PAYMENT           %13s",
             d(Dollars(loan.plan_payment))) +
      gap3 + blank41);
  lines.emplace_back();
  lines.emplace_back();

  const std::string gap2 = spaces(2);
  const std::string rule42 = std::string(42, '-');
  lines.push_back(spaces(8) + "           Monthly Payment Plan           " + gap2 +
                  (s ? "         Semi-Monthly Payment Plan        "
                     : "          Bi-Weekly Payment Plan          ") +
                  gap2 + (s ? " Semi-Monthly Plan Benefits " : "  Bi-Weekly Plan Benefits   "));
  lines.push_back(spaces(8) + rule42 + gap2 + rule42 + gap2 + std::string(28, '-'));
  lines.push_back(std::string("  Year  ") + "   Interest   Prin Reduction   Balance    " + gap2 +
                  "   Interest   Prin Reduction   Balance    " + gap2 +
                  "Equity Growth   Int Saved   ");
  lines.push_back(std::string("------- ") + "------------- ------------- --------------" + gap2 +
                  "------------- ------------- --------------" + gap2 +
                  "-------------- -------------");
  lines.emplace_back();

  // Every report has kYears rows, whatever the term of the loan; the arrays count from 0 and the
  // printed years from 1.
  for (int y = 0; y < kYears; ++y) {
    std::string row = format("  %2d    ", y + 1);
    row += format("%13s %13s %13s ", d(Dollars(r.monthly_interest[y])),
                  d(Dollars(r.monthly_principal[y])), d(Dollars(r.monthly_balance[y])));
    row += gap2;
    row += format("%13s %13s %13s ", d(Dollars(r.plan_interest[y])),
                  d(Dollars(r.plan_principal[y])), d(Dollars(r.plan_balance[y])));
    row += gap2;
    // Growth of zero or less is left blank rather than printed. The 14 spaces replace the
    // 13-column amount and its separator, so the interest saved stays in its own column.
    if (r.equity_growth[y] > 0)
      row += format("%13s %13s ", d(Dollars(r.equity_growth[y])), d(Dollars(r.interest_saved[y])));
    else
      row += format("              %13s ", d(Dollars(r.interest_saved[y])));
    lines.push_back(std::move(row));
  }

  // The text and two amounts take 22 + 13 + 1 + 13 = 49 columns; 75 blanks bring the line to the
  // table's 124.
  lines.push_back(format("Rounding              %13s %13s", d(Dollars(r.rounding)),
                         d(Dollars(r.plan_rounding))) +
                  spaces(75));
  lines.emplace_back(
      "         ------------- ------------- -------------   ------------- ------------- "
      "-------------                 -------------");
  // The totals are read from the loan, not added up from the rows, so loan and results must come
  // from the same analysis. The two closing balances are a fixed zero, not the last year's figure.
  lines.push_back(std::string("Totals  ") +
                  format("%13s %13s %13s ", d(Dollars(loan.total_monthly_interest)),
                         d(Dollars(loan.total_monthly_principal)), d(Dollars(0))) +
                  gap2 +
                  format("%13s %13s %13s ", d(Dollars(loan.total_plan_interest)),
                         d(Dollars(loan.total_plan_principal)), d(Dollars(0))) +
                  gap2 + format("              %13s ", d(Dollars(loan.total_interest_saved))));
  lines.emplace_back(
      "         ============= ============= =============   ============= ============= "
      "=============                 =============");
  lines.emplace_back();
  lines.emplace_back("NOTE: THIS ANALYSIS IS BASED ON INFORMATION SUPPLIED BY THE CLIENT.");
}

// Two blocks of 36 and 41 columns with a gap of 2 make 79. The yearly table keeps only balances,
// equity growth and interest saved; yearly interest, principal and the rounding figures appear in
// the wide report alone.
void add_narrow_body(std::vector<std::string>& lines, const LoanInput& loan, const PlanResults& r) {
  const bool s = semi_monthly(loan);
  const std::string gap2 = spaces(2);
  const std::string blank41 = spaces(41);

  lines.push_back(format("ORIGINAL LOAN AMOUNT   %13s", d(Dollars(loan.original_loan_amount))) +
                  gap2 + format("ANNUAL INTEREST RATE              %6.3lf%%", loan.annual_rate));
  lines.push_back(format("PAYMENTS MADE TO DATE            %3d", loan.payments_made) + gap2 +
                  blank41);
  lines.push_back(format("PRINCIPAL REMAINING    %13s", d(Dollars(loan.principal_remaining))) +
                  gap2 + format("ORIGINAL TERM OF LOAN                 %3d", loan.original_term));
  lines.emplace_back();
  lines.push_back(
      format("CURRENT P & I PYMT     %13s", d(Dollars(loan.pi_payment))) + gap2 +
      format("TOTAL INTEREST-EXISTING PLAN%13s", d(Dollars(loan.total_monthly_interest))));
  lines.push_back(format("IMPOUNDS               %13s", d(Dollars(loan.impounds))) + gap2 +
                  blank41);
  lines.push_back(format("ADDL PRINCIPAL PYMT    %13s", d(Dollars(loan.additional_principal))) +
                  gap2 + format(plan_interest_label(loan), d(Dollars(loan.total_plan_interest))));
  // 23 blanks are the width of the labels, which puts the rule exactly under the 13 columns of the
  // amounts.
  lines.push_back(spaces(23) + std::string(13, '-') + gap2 + blank41);
  lines.push_back(
      format("TOTAL/NEW MONTHLY PYMT %13s", d(Dollars(loan.total_monthly_payment))) + gap2 +
      format("TOTAL INTEREST SAVED        %13s", d(Dollars(loan.total_interest_saved))));
  lines.emplace_back();
  // Both choices must keep a single %13s and the same length, since they share one argument and
  // one block.
  lines.push_back(format(s ? "SEMI-MONTHLY PAYMENT   %13s" : "BI-WEEKLY PAYMENT      %13s",
                         d(Dollars(loan.plan_payment))) +
                  gap2 + blank41);
  lines.emplace_back();

  lines.emplace_back(s ? "                  Balance             Semi-Monthly Plan Benefits "
                       : "                  Balance              Bi-Weekly Plan Benefits   ");
  lines.emplace_back("        ---------------------------  ----------------------------");
  lines.emplace_back(s ? "  Year     Monthly    Semi-Monthly   Equity Growth   Int Saved   "
                       : "  Year     Monthly      Bi-Weekly    Equity Growth   Int Saved   ");
  lines.emplace_back("------- ------------- -------------  -------------- -------------");
  lines.emplace_back();

  for (int y = 0; y < kYears; ++y) {
    // Same rule as in the wide table: the 17 spaces of the other branch equal 3 + 13 + 1, the
    // space before the growth, the growth and its separator.
    if (r.equity_growth[y] > 0)
      lines.push_back(format("  %2d   %13s %13s   %13s %13s", y + 1,
                             d(Dollars(r.monthly_balance[y])), d(Dollars(r.plan_balance[y])),
                             d(Dollars(r.equity_growth[y])), d(Dollars(r.interest_saved[y]))));
    else
      lines.push_back(format("  %2d   %13s %13s                 %13s", y + 1,
                             d(Dollars(r.monthly_balance[y])), d(Dollars(r.plan_balance[y])),
                             d(Dollars(r.interest_saved[y]))));
  }

  lines.emplace_back("        ------------- -------------                 -------------");
  // Both balances are a fixed zero here too; only the interest saved comes from the loan.
  lines.push_back(format("Totals %13s %13s                 %13s", d(Dollars(0)), d(Dollars(0)),
                         d(Dollars(loan.total_interest_saved))));
  lines.emplace_back("        ============= =============                 =============");
  lines.emplace_back();
  lines.emplace_back("NOTE: BASED ON CLIENT SUPPLIED INFORMATION.");
}

}  // namespace

// Any kind other than Wide gets the narrow body. The top margin is not among these lines;
// build_report passes it on as a number.
std::vector<std::string> report_lines(ReportKind kind, const LoanInput& loan,
                                      const SetupRecord& setup, const PlanResults& results) {
  std::vector<std::string> lines;
  // Only spares reallocations; a longer report still grows past it.
  lines.reserve(90);
  add_heading(lines, loan, setup);
  if (kind == ReportKind::Wide)
    add_wide_body(lines, loan, results);
  else
    add_narrow_body(lines, loan, results);
  return lines;
}

// Width and top lines are handed over as settings and change nothing in the text: the lines are
// neither cut nor centred to the width here.
ReportText build_report(ReportKind kind, const LoanInput& loan, const SetupRecord& setup,
                        const PlanResults& results) {
  ReportText report;
  const bool wide = kind == ReportKind::Wide;
  report.setup =
      wide ? field_text(setup.wide_printer_setup) : field_text(setup.narrow_printer_setup);
  report.top_lines = wide ? setup.wide_top_lines : setup.narrow_top_lines;
  report.width = wide ? setup.wide_width : setup.narrow_width;
  report.lines = report_lines(kind, loan, setup, results);
  return report;
}

// Goes through build_report, so the bytes come from the same lines and settings that a caller of
// build_report receives.
std::string report_stream(ReportKind kind, const LoanInput& loan, const SetupRecord& setup,
                          const PlanResults& results) {
  return platform::report_stream(build_report(kind, loan, setup, results));
}

}  // namespace qv
