// The reports as text: the worked example byte for byte, and how lines are laid out and centred.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/reports.h"
#include "report_support.h"

namespace qv {
namespace {

using testing::analyse_example;
using testing::example_setup;
using testing::expected_file;

// Checks the two printed reports as plain text, from whole streams down to single columns. A test
// fills a loan and a results record, through analyse_example or by hand, and passes them with a
// setup to report_lines for the bare lines or to report_stream for the bytes sent out. split_lines
// turns a stream back into lines without their line ends, and fails if the last one lacks its
// \r\n, so that stream lines can be set against report lines. Row and column numbers are fixed
// positions in the layouts, so a layout change moves them.
std::vector<std::string> split_lines(const std::string& stream) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = stream.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(stream.substr(start, end - start));
  EXPECT_EQ(start, stream.size()) << "bytes after the last line end";
  return lines;
}

struct ExampleCase {
  ReportKind kind;
  int16_t plan;
  const char* file;
};

class WorkedExample : public ::testing::TestWithParam<ExampleCase> {};

TEST_P(WorkedExample, StreamMatchesTheFileDerivedFromTheLayouts) {
  const ExampleCase& c = GetParam();
  const SetupRecord setup = example_setup();
  LoanInput loan;
  PlanResults results;
  analyse_example(c.plan, setup, loan, results);
  const std::string expected = expected_file(c.file);
  // An empty expected text ends the case here with the file's name, rather than as a mismatch
  // against the whole report.
  ASSERT_FALSE(expected.empty()) << c.file;
  EXPECT_EQ(report_stream(c.kind, loan, setup, results), expected);
}

INSTANTIATE_TEST_SUITE_P(
    BothReportsBothPlans, WorkedExample,
    ::testing::Values(ExampleCase{ReportKind::Wide, 'B', "wide_biweekly.prn"},
                      ExampleCase{ReportKind::Wide, 'S', "wide_semimonthly.prn"},
                      ExampleCase{ReportKind::Narrow, 'B', "narrow_biweekly.prn"},
                      ExampleCase{ReportKind::Narrow, 'S', "narrow_semimonthly.prn"}),
    [](const ::testing::TestParamInfo<ExampleCase>& info) {
      // GoogleTest allows only letters, digits and underscores in these names, so the extension
      // goes: wide_biweekly.prn becomes wide_biweekly.
      std::string name = info.param.file;
      return name.substr(0, name.find('.'));
    });

TEST(ReportLayout, LineLengthsAndIndentsAtTheDefaultWidths) {
  const SetupRecord setup = example_setup();
  LoanInput loan;
  PlanResults results;
  analyse_example('B', setup, loan, results);

  const std::vector<std::string> wide = report_lines(ReportKind::Wide, loan, setup, results);
  ASSERT_EQ(wide.size(), 60u);
  const std::vector<std::string> wide_out =
      split_lines(report_stream(ReportKind::Wide, loan, setup, results));
  ASSERT_EQ(wide_out.size(), 62u);  // two top lines first
  // Lines of 123 characters get 66 - 61 = 5 spaces; i + 2 skips the two top lines that only the
  // stream has.
  for (int i : {10, 11, 12, 13, 14, 16}) {
    EXPECT_EQ(wide[i].size(), 123u) << wide[i];
    EXPECT_EQ(wide_out[i + 2], std::string(5, ' ') + wide[i]);
  }
  // One character more halves to 62, so these lines get 66 - 62 = 4 spaces, one fewer than those
  // above.
  for (int i : {19, 20, 21, 22, 24, 53, 54, 55, 56, 57}) {
    EXPECT_EQ(wide[i].size(), 124u) << wide[i];
    EXPECT_EQ(wide_out[i + 2], std::string(4, ' ') + wide[i]);
  }
  EXPECT_EQ(wide_out[0], std::string(66, ' '));

  const std::vector<std::string> narrow = report_lines(ReportKind::Narrow, loan, setup, results);
  ASSERT_EQ(narrow.size(), 62u);
  const std::vector<std::string> narrow_out =
      split_lines(report_stream(ReportKind::Narrow, loan, setup, results));
  // The narrow stream has no top lines at these settings, so both vectors share one index; 79
  // characters get 40 - 39 = 1 space.
  for (int i : {10, 11, 12, 14, 15, 16, 17, 18, 20}) {
    EXPECT_EQ(narrow[i].size(), 79u) << narrow[i];
    EXPECT_EQ(narrow_out[i], " " + narrow[i]);
  }
  for (int i : {22, 23, 24, 25}) EXPECT_EQ(narrow[i].size(), 65u) << narrow[i];
  for (int i : {27, 42, 56}) {
    EXPECT_EQ(narrow[i].size(), 64u) << narrow[i];
    EXPECT_EQ(narrow_out[i], std::string(8, ' ') + narrow[i]);
  }
  EXPECT_EQ(narrow_out.back(),
            std::string(19, ' ') + "NOTE: BASED ON CLIENT SUPPLIED INFORMATION.");
  EXPECT_EQ(narrow_out[13], std::string(40, ' '));
}

TEST(ReportLayout, EquityGrowthBlankFromThePayoffYear) {
  const SetupRecord setup = example_setup();
  LoanInput loan;
  PlanResults results;
  analyse_example('B', setup, loan, results);
  const std::vector<std::string> wide = report_lines(ReportKind::Wide, loan, setup, results);
  const std::vector<std::string> narrow = report_lines(ReportKind::Narrow, loan, setup, results);
  for (int year = 1; year <= 30; ++year) {
    const std::string& w = wide[23 + year];
    const std::string& n = narrow[26 + year];
    // Month 253 is 21 * 12 + 1, so year 21 closes with a balance still owed and year 22 is the
    // first to close at zero.
    const bool blank = year >= 22;  // the plan balance reaches zero in month 253
    EXPECT_EQ(w.substr(96, 14) == std::string(14, ' '), blank) << w;
    EXPECT_EQ(n.substr(35, 14) == std::string(14, ' '), blank) << n;
    EXPECT_EQ(w.substr(0, 4), (year < 10 ? "   " : "  ") + std::to_string(year));
  }
  // Years 21 and 22 next to each other: the equity field turns to blanks of the same width, while
  // interest saved stays in its column and goes on rising.
  EXPECT_EQ(wide[44].substr(96), "   $61,898.02     $5,803.33 ");
  EXPECT_EQ(wide[45].substr(96), "                  $6,027.30 ");
}

// The choice is made on the amount itself and not on its printed form: 0.004 is above zero and
// prints as $0.00, while 0 and -75 leave the field blank.
TEST(ReportLayout, EquityGrowthShownOnlyWhenAboveZero) {
  const SetupRecord setup = example_setup();
  LoanInput loan = make_blank_loan();
  PlanResults results{};
  results.interest_saved[0] = 12.5;
  const struct {
    double equity;
    const char* wide_tail;
    const char* narrow_tail;
  } cases[] = {
      {250.0, "      $250.00        $12.50 ", "         $250.00        $12.50"},
      {0.004, "        $0.00        $12.50 ", "           $0.00        $12.50"},
      {0.0, "                     $12.50 ", "                        $12.50"},
      {-75.0, "                     $12.50 ", "                        $12.50"},
  };
  for (const auto& c : cases) {
    results.equity_growth[0] = c.equity;
    const std::string w = report_lines(ReportKind::Wide, loan, setup, results)[24];
    const std::string n = report_lines(ReportKind::Narrow, loan, setup, results)[27];
    EXPECT_EQ(w.substr(96), c.wide_tail) << c.equity;
    EXPECT_EQ(n.substr(34), c.narrow_tail) << c.equity;
    EXPECT_EQ(w.size(), 124u);
    EXPECT_EQ(n.size(), 64u);
  }
}

// Field widths are minimums: a longer text is printed whole and pushes the rest of its line to the
// right, with nothing cut off.
TEST(ReportLayout, LongAmountsWidenTheirColumnAndTheLineIsCentredOnItsLength) {
  const SetupRecord setup = example_setup();
  LoanInput loan = make_blank_loan();
  loan.original_loan_amount = -1234567.5;       // 14 characters of dollar text
  loan.total_monthly_interest = 98765432100.0;  // 18 characters
  loan.payments_made = 1200;                    // four digits in a three-digit field
  PlanResults results{};
  results.monthly_balance[0] = 12345678901.25;

  const std::vector<std::string> wide = report_lines(ReportKind::Wide, loan, setup, results);
  // The two long amounts take 14 and 18 characters in fields of 13, so the line grows by 1 + 5,
  // from 123 to 129.
  EXPECT_EQ(wide[10],
            "ORIGINAL LOAN AMOUNT  $-1,234,567.50   CURRENT P & I PAYMENT               $0.00   "
            "TOTAL INTEREST-EXISTING PLAN$98,765,432,100.00");
  EXPECT_EQ(wide[11].substr(0, 36), "PAYMENTS MADE TO DATE           1200");
  EXPECT_EQ(wide[11].size(), 124u);
  EXPECT_EQ(wide[24].substr(0, 54), "   1            $0.00         $0.00 $12,345,678,901.25");
  // The balance takes 18 characters in a field of 13, which adds 5 to the usual 124.
  EXPECT_EQ(wide[24].size(), 129u);

  const std::vector<std::string> narrow = report_lines(ReportKind::Narrow, loan, setup, results);
  EXPECT_EQ(narrow[10].substr(0, 37), "ORIGINAL LOAN AMOUNT   $-1,234,567.50");
  EXPECT_EQ(narrow[10].size(), 80u);
  EXPECT_EQ(narrow[14].size(), 84u);
  EXPECT_EQ(narrow[27], "   1   $12,345,678,901.25         $0.00                         $0.00");

  // 66 - 129/2 = 2 leading spaces at 132 columns; 40 - 84/2 = none at 80.
  EXPECT_EQ(centred_line(wide[24], 132), "  " + wide[24] + "\r\n");
  EXPECT_EQ(centred_line(narrow[14], 80), narrow[14] + "\r\n");
}

// A capital S selects the semi-monthly texts; the other values tried, a small s among them, give
// the bi-weekly ones.
TEST(ReportLayout, PlanLetterChoosesTheTexts) {
  const SetupRecord setup = example_setup();
  LoanInput loan = make_blank_loan();
  PlanResults results{};
  const std::vector<const char*> semi = {
      "Semi-Monthly Mortgage Payment Plan -- Summary of Benefits", "TOTAL INTEREST-SEMI-MO  PLAN",
      "SEMI-MONTHLY PAYMENT", "Semi-Monthly Payment Plan", "Semi-Monthly Plan Benefits"};
  const std::vector<const char*> bi = {"Bi-Weekly Mortgage Payment Plan -- Summary of Benefits",
                                       "TOTAL INTEREST-BIWEEKLY PLAN", "BI-WEEKLY PAYMENT",
                                       "Bi-Weekly Payment Plan", "Bi-Weekly Plan Benefits"};
  for (int16_t plan : {'S', 'B', 'X', 's'}) {
    loan.plan = plan;
    const std::string wide = report_stream(ReportKind::Wide, loan, setup, results);
    const bool is_semi = plan == 'S';
    for (const char* text : is_semi ? semi : bi)
      EXPECT_NE(wide.find(text), std::string::npos) << char(plan) << " " << text;
    for (const char* text : is_semi ? bi : semi)
      EXPECT_EQ(wide.find(text), std::string::npos) << char(plan) << " " << text;
    const std::string narrow = report_stream(ReportKind::Narrow, loan, setup, results);
    EXPECT_NE(narrow.find(is_semi ? "Semi-Monthly Plan Benefits" : "Bi-Weekly Plan Benefits"),
              std::string::npos);
    // The headings are padded to the same length, which keeps Equity Growth over its column under
    // either plan name.
    EXPECT_NE(narrow.find(is_semi ? "  Year     Monthly    Semi-Monthly   Equity Growth"
                                  : "  Year     Monthly      Bi-Weekly    Equity Growth"),
              std::string::npos);
  }
}

// Rates print with three decimals, right-aligned in six columns before the percent sign; counts
// are right-aligned in three, sign included.
TEST(ReportLayout, RateAndCountFields) {
  const SetupRecord setup = example_setup();
  LoanInput loan = make_blank_loan();
  PlanResults results{};
  const struct {
    double rate;
    int16_t made, term;
    const char* rate_text;
    const char* made_text;
    const char* term_text;
  } cases[] = {{9.5, 12, 360, " 9.500%", " 12", "360"},
               {10.0, 0, 180, "10.000%", "  0", "180"},
               {7.125, -3, 42, " 7.125%", " -3", " 42"}};
  for (const auto& c : cases) {
    loan.annual_rate = c.rate;
    loan.payments_made = c.made;
    loan.original_term = c.term;
    const std::vector<std::string> wide = report_lines(ReportKind::Wide, loan, setup, results);
    EXPECT_EQ(wide[14].substr(0, 35), std::string("ANNUAL INTEREST RATE        ") + c.rate_text);
    EXPECT_EQ(wide[11].substr(32, 3), c.made_text);
    EXPECT_EQ(wide[16].substr(32, 3), c.term_text);
    const std::vector<std::string> narrow = report_lines(ReportKind::Narrow, loan, setup, results);
    // Taken to the end of the line, so this also fails if anything follows the percent sign.
    EXPECT_EQ(narrow[10].substr(72), c.rate_text);
    EXPECT_EQ(narrow[11].substr(33, 3), c.made_text);
    EXPECT_EQ(narrow[12].substr(76), c.term_text);
  }
}

// The stream is the printer's setup string, then the top lines, then the report's lines, each
// centred. A negative count gives no top lines, and a width smaller than the text gives no indent
// and cuts nothing: width 10 puts the 20 characters at column 0.
TEST(ReportStream, SetupStringTopLinesAndWidths) {
  LoanInput loan = make_blank_loan();
  PlanResults results{};
  const struct {
    ReportKind kind;
    // The first string below is written in pieces because E is a hexadecimal digit and would
    // otherwise be read as part of the \x1b escape.
    const char* setup_string;
    int16_t top_lines;
    int16_t width;
    int first_indent;  // of "Harbor Point Lending", 20 characters
  } cases[] = {
      {ReportKind::Wide,
       "\x1b"
       "E\x1b(s16.66H",
       2, 132, 56},
      {ReportKind::Wide, "", 0, 132, 56},
      {ReportKind::Wide, "\x0f", 3, 100, 40},
      {ReportKind::Narrow, "", 0, 80, 30},
      {ReportKind::Narrow, "\x1b@", 1, 81, 30},
      {ReportKind::Narrow, "", 2, 10, 0},
      {ReportKind::Narrow, "", -4, 80, 30},
  };
  for (const auto& c : cases) {
    SetupRecord setup = example_setup();
    char* setup_field =
        c.kind == ReportKind::Wide ? setup.wide_printer_setup : setup.narrow_printer_setup;
    std::snprintf(setup_field, kSettingChars + 1, "%s", c.setup_string);
    (c.kind == ReportKind::Wide ? setup.wide_top_lines : setup.narrow_top_lines) = c.top_lines;
    (c.kind == ReportKind::Wide ? setup.wide_width : setup.narrow_width) = c.width;

    const std::string stream = report_stream(c.kind, loan, setup, results);
    std::string head = c.setup_string;
    // A top line is an empty line centred, so it holds half the width in blanks; for -4 the loop
    // does not run.
    for (int i = 0; i < c.top_lines; ++i) head += std::string(c.width / 2, ' ') + "\r\n";
    head += std::string(c.first_indent, ' ') + "Harbor Point Lending\r\n";
    EXPECT_EQ(stream.substr(0, head.size()), head) << c.setup_string << " " << c.width;

    const std::vector<std::string> lines = report_lines(c.kind, loan, setup, results);
    std::string body;
    for (const std::string& line : lines) body += centred_line(line, c.width);
    EXPECT_EQ(stream.substr(stream.size() - body.size()), body);
  }
}

// Width and length are halved separately, each rounded down, and a negative result becomes 0. This
// differs from halving the difference: 80 and 43 give 40 - 21 = 19, where (80 - 43) / 2 would be
// 18.
TEST(ReportStream, CentreIndent) {
  const struct {
    int width;
    std::size_t length;
    int indent;
  } cases[] = {{132, 0, 66}, {80, 0, 40}, {80, 43, 19}, {132, 124, 4}, {132, 123, 5}, {80, 79, 1},
               {80, 80, 0},  {81, 81, 0}, {81, 80, 0},  {80, 200, 0},  {0, 0, 0},     {-10, 3, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(centre_indent(c.width, c.length), c.indent) << c.width << " " << c.length;
  EXPECT_EQ(centred_line("", 80), std::string(40, ' ') + "\r\n");
}

// A field filled to its last byte has no terminator, so its text must end at the array's size;
// reading on would run into whatever follows it in the record.
TEST(ReportStream, TextFieldsStopAtTheirArrays) {
  SetupRecord setup = example_setup();
  LoanInput loan = make_blank_loan();
  PlanResults results{};
  std::memset(setup.letterhead[1], 'L', sizeof setup.letterhead[1]);  // no terminator
  std::memset(loan.client_name, 'C', sizeof loan.client_name);
  const std::vector<std::string> lines = report_lines(ReportKind::Narrow, loan, setup, results);
  EXPECT_EQ(lines[1], std::string(51, 'L'));
  EXPECT_EQ(lines[7], std::string(41, 'C'));
}

}  // namespace
}  // namespace qv
