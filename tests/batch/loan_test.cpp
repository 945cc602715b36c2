// A loan per row: the header, field parsing, the analysis as the key does it, the result rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "analysis/engine.h"
#include "analysis/plan_benefits.h"
#include "batch/loan_result.h"
#include "batch/loan_row.h"
#include "batch_support.h"

namespace qv::batch {
namespace {

using testing::kAllColumns;
using testing::result_rows;
using testing::run_text;

std::string fixed2(double x) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", x);
  return text;
}

TEST(MapHeader, MatchesNamesAndNamesTheUnknownOnes) {
  ColumnMap map;
  std::string error;
  ASSERT_TRUE(map_header({" Plan ", "ANNUAL_RATE", "client_name"}, map, error));
  EXPECT_EQ(map.columns, 3);
  EXPECT_EQ(map.index[loan_field("plan")], 0);
  EXPECT_EQ(map.index[loan_field("annual_rate")], 1);
  EXPECT_EQ(map.index[loan_field("client_name")], 2);
  EXPECT_EQ(map.index[loan_field("pi_payment")], -1);

  // Strict, the header refuses every column the batch does not read, as it always did.
  EXPECT_FALSE(map_header({"plan", "rate", "plan", "name"}, map, error, true));
  EXPECT_EQ(error, "unknown columns \"rate\", \"name\"; repeated column \"plan\"");
  EXPECT_FALSE(map_header({"total_interest_saved"}, map, error, true));
  EXPECT_EQ(error, "unknown column \"total_interest_saved\"");
}

// The worked example on both plans, with the payment filled in from rate and term.
TEST(BatchResults, WorkedExample) {
  const auto run = run_text(
      "client_name,original_loan_amount,original_term,annual_rate,plan\n"
      "Bi,100000,360,10,B\nSemi,100000,360,10,S\n",
      make_builtin_setup());
  EXPECT_EQ(run.status, kAllRowsDone);
  EXPECT_EQ(run.err, "");
  const auto rows = result_rows(run.out);
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& row : rows) {
    EXPECT_EQ(row.at("pi_payment"), "877.57");
    EXPECT_EQ(row.at("principal_remaining"), "100000.00");
    EXPECT_EQ(row.at("total_monthly_interest"), "215929.06");
    EXPECT_EQ(row.at("total_monthly_principal"), "100000.00");
    // 3.86 is left after month 360, less than one payment: the last payment absorbs it.
    EXPECT_EQ(row.at("monthly_payoff_month"), "360");
    EXPECT_EQ(row.at("monthly_leftover"), "3.86");
  }
  EXPECT_EQ(rows[0].at("total_plan_interest"), "140293.61");
  EXPECT_EQ(rows[0].at("total_interest_saved"), "75635.45");
  EXPECT_EQ(rows[0].at("plan_payoff_month"), "253");
  EXPECT_EQ(rows[0].at("plan_draft_fees"), "1452.20");  // 548 drafts of 2.65
  EXPECT_EQ(rows[0].at("net_interest_saved"), "74183.25");
  EXPECT_EQ(rows[0].at("payoff_years_saved"), "8.9");  // 107 months
  EXPECT_EQ(rows[1].at("plan_payment"), "478.00");
  EXPECT_EQ(rows[1].at("total_plan_interest"), "139005.81");
  EXPECT_EQ(rows[1].at("total_interest_saved"), "76923.25");
  EXPECT_EQ(rows[1].at("plan_payoff_month"), "252");
  EXPECT_EQ(rows[1].at("plan_draft_fees"), "1335.60");  // 504 drafts
  EXPECT_EQ(rows[1].at("net_interest_saved"), "75587.65");
  EXPECT_EQ(rows[1].at("payoff_years_saved"), "9.0");  // 108 months
}

// Payments made that pay the loan off before the last of them are refused as the entry screen
// refuses them: 150,000 at 8 % is paid off by payment 360 of 1,100.65, 100,000 at 10 % by payment
// 361 of 877.57 (a monthly simulation apart from the program).
TEST(BatchResults, PaymentsMadeThatPayTheLoanOffAreRefused) {
  const std::string csv = std::string(kAllColumns) +
                          "\nD,150000,0,400,360,8,0,0,0,B\nE,100000,0,361,360,10,877.57,0,0,B\n"
                          "F,100000,0,360,360,10,877.57,0,0,B\n";
  const auto run = run_text(csv, make_builtin_setup());
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("t.csv:2: column 4 (payments_made): At this P&I, payment 360 of the 400 "
                         "made pays the loan off."),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("t.csv:3: column 4 (payments_made): At this P&I, payment 361 of the 361 "
                         "made pays the loan off."),
            std::string::npos)
      << run.err;
  const auto rows = result_rows(run.out);
  ASSERT_EQ(rows.size(), 1u);  // 3.86 is left after 360 payments: that loan is analysed
  EXPECT_EQ(rows[0].at("principal_remaining"), "3.86");
}

// 56,262.20 over 60 months at 7.125 % with 1,117.38 a month leaves a cent after month 60 (a
// monthly simulation apart from the program): paid off at the term, 60, not in month 61.
TEST(BatchResults, ShortLoanPaidOffAtItsTerm) {
  const std::string csv =
      std::string(kAllColumns) + "\nQ,56262.20,56262.20,0,60,7.125,1117.38,0,0,B\n";
  const auto run = run_text(csv, make_builtin_setup());
  ASSERT_EQ(run.status, kAllRowsDone) << run.err;
  const auto rows = result_rows(run.out);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("monthly_payoff_month"), "60");
  EXPECT_EQ(rows[0].at("monthly_leftover"), "0.00");
}

// 100,000 at 8 % with 677.00 a month leaves 84,599.63 of the monthly plan after month 360 and
// 668.27 of the Bi-Weekly plan (a monthly simulation apart from the program): the plan's last
// payment absorbs its rest, the monthly plan's cannot.
TEST(BatchResults, EachPlanPaidOffByItsOwnLeftover) {
  const std::string csv = std::string(kAllColumns) + "\nP,100000,100000,0,480,8,677.00,0,0,B\n";
  const auto run = run_text(csv, make_builtin_setup());
  ASSERT_EQ(run.status, kAllRowsDone) << run.err;
  const auto rows = result_rows(run.out);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("monthly_leftover"), "84599.63");
  EXPECT_EQ(rows[0].at("monthly_payoff_month"), "");
  EXPECT_EQ(rows[0].at("plan_payoff_month"), "360");
}

// A month's plan principal, credit included, is what the plan balance drops by that month.
TEST(BatchSchedule, MonthlyPlanPrincipalIsTheBalancesDrop) {
  RunSettings settings;
  settings.schedule = ScheduleKind::Monthly;
  std::string schedule;
  settings.schedule_out = [&](std::string_view text) {
    schedule.append(text);
    return true;
  };
  const std::string csv = std::string(kAllColumns) +
                          "\nA,100000,100000,0,360,10,877.57,0,0,B\n"
                          "B,250000,250000,0,360,6.875,0,310.25,100,S\n";
  const auto run = run_text(csv, make_builtin_setup(), settings);
  ASSERT_EQ(run.status, kAllRowsDone) << run.err;
  const auto rows = result_rows(schedule);
  ASSERT_EQ(rows.size(), 2u * 360);
  int credits = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    const double before =
        i % 360 == 0 ? (i == 0 ? 100000.0 : 250000.0) : std::stod(rows[i - 1].at("plan_balance"));
    const double drop = before - std::stod(row.at("plan_balance"));
    EXPECT_NEAR(std::stod(row.at("plan_principal")), drop, 0.011)
        << "line " << row.at("line") << " month " << row.at("month");
    if (std::stod(row.at("plan_credit")) > 0) ++credits;
  }
  EXPECT_GT(credits, 40);
}

TEST(PlanDrafts, CountsTheDraftsDueByTheEndOfTheMonth) {
  const struct {
    int month;
    char plan;
    int drafts;
  } cases[] = {{1, 'B', 2},     {5, 'B', 10},    {6, 'B', 13}, {11, 'B', 23},   {12, 'B', 26},
               {253, 'B', 548}, {360, 'B', 780}, {1, 'S', 2},  {252, 'S', 504}, {360, 'S', 720}};
  for (const auto& c : cases)
    EXPECT_EQ(plan_drafts(c.month, c.plan), c.drafts) << c.month << c.plan;
}

// Every figure of a row is what pressing the analysis key on the same loan leaves, to the cent.
TEST(BatchResults, EqualTheAnalysisKey) {
  SetupRecord setup = make_builtin_setup();
  setup.draft_fee = 3.1;
  setup.credit_rate = 5.5;
  const struct {
    const char* row;  // under kAllColumns
    double amount, principal;
    int made, term;
    double rate, pi, impounds, additional;
    char plan;
  } cases[] = {
      {"A,250000,0,36,360,6.875,0,310.25,100,B", 250000, 0, 36, 360, 6.875, 0, 310.25, 100, 'B'},
      {"B,250000,0,36,360,6.875,0,310.25,100,S", 250000, 0, 36, 360, 6.875, 0, 310.25, 100, 'S'},
      {"C,80000,61234.56,0,180,4.5,612,0,0,s", 80000, 61234.56, 0, 180, 4.5, 612, 0, 0, 'S'},
      {"E,100000,100000,0,480,9.25,0,0,0,B", 100000, 100000, 0, 480, 9.25, 0, 0, 0, 'B'},
      {"F,120000,118000,5,360,7,700,0,0,S", 120000, 118000, 5, 360, 7, 700, 0, 0, 'S'},
      {"G,60000,60000,0,360,12,500,45,0,B", 60000, 60000, 0, 360, 12, 500, 45, 0, 'B'},
  };
  std::string csv = std::string(kAllColumns) + "\n";
  for (const auto& c : cases) csv += std::string(c.row) + "\n";
  const auto run = run_text(csv, setup);
  ASSERT_EQ(run.status, kAllRowsDone) << run.err;
  const auto rows = result_rows(run.out);
  ASSERT_EQ(rows.size(), std::size(cases));

  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& c = cases[i];
    const auto& row = rows[i];
    SCOPED_TRACE(c.row);
    LoanInput loan = make_blank_loan();
    loan.original_loan_amount = c.amount;
    loan.principal_remaining = c.principal;
    loan.payments_made = static_cast<int16_t>(c.made);
    loan.original_term = static_cast<int16_t>(c.term);
    loan.annual_rate = c.rate;
    loan.pi_payment = c.pi;
    loan.impounds = c.impounds;
    loan.additional_principal = c.additional;
    loan.plan = c.plan;
    PlanResults results{};
    PayoffMonths payoff;
    int presses = 0;
    while (analysis_step(loan, setup, results, &payoff) != AnalysisStep::Analysed)
      ASSERT_LT(++presses, 3);

    EXPECT_EQ(row.at("line"), std::to_string(i + 2));
    EXPECT_EQ(row.at("plan"), std::string(1, c.plan));
    EXPECT_EQ(row.at("principal_remaining"), fixed2(loan.principal_remaining));
    EXPECT_EQ(row.at("pi_payment"), fixed2(loan.pi_payment));
    EXPECT_EQ(row.at("total_monthly_payment"), fixed2(loan.total_monthly_payment));
    EXPECT_EQ(row.at("plan_payment"), fixed2(loan.plan_payment));
    EXPECT_EQ(row.at("total_monthly_interest"), fixed2(loan.total_monthly_interest));
    EXPECT_EQ(row.at("total_plan_interest"), fixed2(loan.total_plan_interest));
    EXPECT_EQ(row.at("total_monthly_principal"), fixed2(loan.total_monthly_principal));
    EXPECT_EQ(row.at("total_plan_principal"), fixed2(loan.total_plan_principal));
    EXPECT_EQ(row.at("total_interest_saved"), fixed2(loan.total_interest_saved));
    const auto month = [](int m) { return m == 0 ? std::string() : std::to_string(m); };
    EXPECT_EQ(row.at("monthly_payoff_month"),
              month(payoff_month(loan, setup, results, Balance::Monthly, payoff.monthly)));
    EXPECT_EQ(row.at("plan_payoff_month"),
              month(payoff_month(loan, setup, results, Balance::Plan, payoff.plan)));
    EXPECT_EQ(row.at("monthly_leftover"), fixed2(results.rounding));
    const double fees = setup.draft_fee * plan_drafts(payoff.plan ? payoff.plan : 360, c.plan);
    EXPECT_EQ(row.at("plan_draft_fees"), fixed2(fees));
    EXPECT_EQ(row.at("net_interest_saved"),
              fixed2(std::stod(fixed2(loan.total_interest_saved)) - std::stod(fixed2(fees))));
  }
  EXPECT_EQ(rows[3].at("monthly_payoff_month"), "");  // a 480-month payment
}

TEST(BatchRows, RefusedRowsAreReportedAndLeftOut) {
  const struct {
    const char* row;
    const char* message;
  } cases[] = {
      {"A,abc,0,0,360,10,0,0,0,B", "column 2 (original_loan_amount): not a number: \"abc\""},
      {"A,1e400,0,0,360,10,0,0,0,B", "column 2 (original_loan_amount): number out of range"},
      {"A,nan,0,0,360,10,0,0,0,B", "column 2 (original_loan_amount): not a number: \"nan\""},
      {"A,100000,0,0,360,inf,0,0,0,B", "column 6 (annual_rate): not a number: \"inf\""},
      {"A,\"1,000\",0,0,360,10,0,0,0,B", "column 2 (original_loan_amount): not a number"},
      {"A,100000,0,32768,360,10,0,0,0,B",
       "column 4 (payments_made): out of range -32768 to 32767: \"32768\""},
      {"A,100000,0,0,-32769,10,0,0,0,B", "column 5 (original_term): out of range"},
      {"A,100000,0,0,360.5,10,0,0,0,B", "column 5 (original_term): not a whole number"},
      {"A,100000,0,0,360,10,0,0,0,X", "column 10 (plan): unknown plan (B or S): \"X\""},
      {"12345678901234567890123456789012345678901,100000,0,0,360,10,0,0,0,B",
       "column 1 (client_name): longer than 40 characters"},
      // A sign code page 437 lacks: 41 characters, of 43 bytes.
      {"\"\xE2\x82\xAC"
       "1234567890123456789012345678901234567890\",100000,0,0,360,10,0,0,0,B",
       "column 1 (client_name): longer than 40 characters"},
      {"M\xFCller,100000,0,0,360,10,0,0,0,B",
       "column 1 (client_name): not UTF-8 at character 2 (byte 0xFC); save the book as UTF-8, "
       "or read a Windows-1252 one with --encoding cp1252"},
      {"A,-100000,0,0,360,10,0,0,0,B",
       "column 2 (original_loan_amount): cannot be negative: \"-100000\""},
      {"A,100000,-1,0,360,10,0,0,0,B", "column 3 (principal_remaining): cannot be negative"},
      {"A,100000,0,0,-360,10,0,0,0,B", "column 5 (original_term): cannot be negative: \"-360\""},
      {"A,100000,0,0,360,-0.5,0,0,0,B", "column 6 (annual_rate): cannot be negative"},
      {"A,100000,0,0,360,10,-877.57,0,0,B", "column 7 (pi_payment): cannot be negative"},
      {"A,100000,0,0,360,10,0, -1 ,0,B", "column 8 (impounds): cannot be negative: \"-1\""},
      {"A,100000,0,0,360,10,0,0,-1e-9,B", "column 9 (additional_principal): cannot be negative"},
      {"\"Tab\tName\",100000,0,0,360,10,0,0,0,B", "column 1 (client_name): holds a control"},
      {"A,100000", "2 fields where the header has 10"},
      {"\"A\"x,100000,0,0,360,10,0,0,0,B", "column 1 (client_name): text after a closing quote"},
      {"A,100000,0,0,360,0,0,0,0,B", "column 6 (annual_rate): this rate gives no P&I payment"},
      {"A,100000,0,0,0,10,0,0,0,B", "column 5 (original_term): a term of 0 gives no P&I"},
      {"A,0,0,0,360,10,0,0,0,B",
       "column 2 (original_loan_amount): the P&I payment works out at 0.00"},
      {"A,0,0,0,360,10,500,0,0,B",
       "column 3 (principal_remaining): derived from payments_made it is 0"},
      {"A,100000,100000,0,360,10,1e308,1e308,0,B", "total_monthly_payment: the figures overflow"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    const std::string csv = std::string(kAllColumns) + "\nok,100000,0,0,360,10,0,0,0,B\n" + c.row +
                            "\nok,100000,0,0,360,10,0,0,0,S\n";
    const auto run = run_text(csv, make_builtin_setup());
    EXPECT_EQ(run.status, kSomeRowsFailed);
    EXPECT_EQ(run.err.rfind(std::string("t.csv:3: ") + c.message, 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1);
    const auto rows = result_rows(run.out);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].at("line"), "2");
    EXPECT_EQ(rows[1].at("line"), "4");
  }
}

TEST(BatchRows, AcceptedFieldForms) {
  const auto run = run_text(
      "client_name,payments_made,original_term,annual_rate,original_loan_amount,plan\n"
      "1234567890123456789012345678901234567890, -32768 ,360 , 10.5 ,1.5e5, s\n"
      ",,360,10,100000,\n",
      make_builtin_setup());
  ASSERT_EQ(run.status, kAllRowsDone) << run.err;
  const auto rows = result_rows(run.out);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].at("client_name"), "1234567890123456789012345678901234567890");
  EXPECT_EQ(rows[0].at("payments_made"), "-32768");
  EXPECT_EQ(rows[0].at("annual_rate"), "10.5");
  EXPECT_EQ(rows[0].at("original_loan_amount"), "150000.00");
  EXPECT_EQ(rows[0].at("plan"), "S");
  // Empty fields and missing columns are as on the blank loan.
  EXPECT_EQ(rows[1].at("client_name"), "");
  EXPECT_EQ(rows[1].at("payments_made"), "0");
  EXPECT_EQ(rows[1].at("impounds"), "0.00");
  EXPECT_EQ(rows[1].at("plan"), "B");
}

// Every amount and rate reads as the library's correctly rounded conversion gives it, bit for
// bit: short decimals of every length and number of decimals, with and without a sign, beside
// forms the short path leaves to the library.
TEST(BatchRows, AmountsReadAsTheLibraryConvertsThem) {
  ColumnMap map;
  std::string why;
  ASSERT_TRUE(map_header({"original_loan_amount"}, map, why));
  std::mt19937_64 rng(19);
  std::vector<std::string> texts = {"0",
                                    "-0",
                                    "0.0",
                                    "007.50",
                                    "5.",
                                    ".5",
                                    "-.5",
                                    "1e3",
                                    "+5",
                                    "-",
                                    "1.2.3",
                                    "0.1",
                                    "0.3",
                                    "2.675",
                                    "9007199254740993",
                                    "123456789012345.67",
                                    "999999999999999",
                                    "0.000000000000001",
                                    "1234567890.12345"};
  for (int i = 0; i < 20000; ++i) {
    const int digits = 1 + static_cast<int>(rng() % 17);
    std::string text = rng() % 4 == 0 ? "-" : "";
    const int point = static_cast<int>(rng() % static_cast<unsigned>(digits + 1));
    for (int d = 0; d < digits; ++d) {
      if (d == point && d > 0) text += '.';
      text += static_cast<char>('0' + rng() % 10);
    }
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    double expected = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), expected);
    CsvRecord record;
    record.line = 2;
    record.fields = {text};
    LoanOutcome outcome;
    RowError error;
    const bool ok = parse_loan_row(record, map, outcome, error);
    if (ec != std::errc() || end != text.data() + text.size()) {
      EXPECT_FALSE(ok) << text;
      continue;
    }
    // A negative amount is refused, once read.
    EXPECT_EQ(ok, !(expected < 0)) << text;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(outcome.loan.original_loan_amount),
              std::bit_cast<std::uint64_t>(expected))
        << text;
  }
}

// A rate is written as the library writes the shortest text that reads back as it: rates of a
// few decimals, values of many digits, whole numbers, which from 100000 on are shorter with an
// exponent, small and huge values, and negative ones.
TEST(BatchOutput, RatesAreTheLibrarysShortestText) {
  std::mt19937_64 rng(23);
  std::vector<double> rates = {1.0,    -1.0,   9999.0, 10000.0, 100000.0, 123456.0, 0.5,
                               0.0001, 1e-7,   0.0,    -0.0,    999999.0, 1e6,      1e21,
                               6.8125, 3.0625, 10.375, 1.1,     2.675,    0.1 + 0.2};
  for (int i = 0; i < 30000; ++i) {
    const double decimal =
        static_cast<double>(rng() % 100000000000) / std::pow(10.0, static_cast<double>(rng() % 12));
    rates.push_back(decimal);
    rates.push_back(-decimal);
    rates.push_back(1.0 + static_cast<double>(rng() >> 11) / 9007199254740992.0 * 1e6);
    rates.push_back(static_cast<double>(rng() % 2000000));
  }
  const std::string header = csv_header();
  const auto column = static_cast<std::size_t>(std::count(
      header.begin(), header.begin() + static_cast<long>(header.find("annual_rate")), ','));
  for (const double rate : rates) {
    LoanOutcome o;
    o.loan = make_blank_loan();
    o.loan.annual_rate = rate;
    std::string row;
    append_result(row, OutputFormat::Csv, o);
    std::size_t at = 0;
    for (std::size_t c = 0; c < column; ++c) at = row.find(',', at) + 1;
    char expected[64];
    const auto end = std::to_chars(expected, expected + sizeof expected, rate).ptr;
    EXPECT_EQ(row.substr(at, row.find(',', at) - at), std::string(expected, end)) << rate;
  }
}

TEST(BatchOutput, CsvQuotesNamesAndJsonEscapesThem) {
  LoanOutcome o;
  o.line = 7;
  o.loan = make_blank_loan();
  std::snprintf(o.loan.client_name, sizeof o.loan.client_name, "%s",
                "Ann \"Q\", Jos\xC3\xA9 \\ \xFF");
  o.name_in_cp437 = false;  // kept as the input's bytes, one of which is not UTF-8
  o.utf8_name = o.loan.client_name;
  o.plan_payoff_month = 250;
  std::string csv, json;
  append_result(csv, OutputFormat::Csv, o);
  append_result(json, OutputFormat::JsonLines, o);
  EXPECT_EQ(csv.rfind("7,\"Ann \"\"Q\"\", Jos\xC3\xA9 \\ \xEF\xBF\xBD\",0.00,", 0), 0u) << csv;
  EXPECT_NE(csv.find(",,250,"), std::string::npos) << csv;
  EXPECT_EQ(json.rfind("{\"line\":7,\"client_name\":\"Ann \\\"Q\\\", Jos\xC3\xA9 \\\\ \\ufffd\","
                       "\"original_loan_amount\":0.00,",
                       0),
            0u)
      << json;
  EXPECT_NE(json.find("\"monthly_payoff_month\":null,\"plan_payoff_month\":250,"),
            std::string::npos);
  EXPECT_EQ(json.substr(json.size() - 2), "}\n");
  EXPECT_EQ(std::count(json.begin(), json.end(), '\n'), 1);
  // One column per header name, in both forms.
  const std::string header = csv_header();
  EXPECT_EQ(std::count(header.begin(), header.end(), ',') + 1,
            std::count(json.begin(), json.end(), ':'));
}

// Names hold code page 437: the letters it has are read into its bytes and written back as
// UTF-8; a name with a character it lacks keeps its bytes as the input had them.
TEST(BatchNames, CodePage437LettersInAndUtf8Out) {
  const struct {
    const char* input;   // the CSV field, UTF-8 unless noted
    const char* stored;  // the record's bytes
    const char* csv;     // the CSV output field
    const char* json;    // the JSON string
  } cases[] = {
      {"M\xC3\xBCller", "M\x81ller", "M\xC3\xBCller", "\"M\xC3\xBCller\""},
      {"Pe\xC3\xB1"
       "a",
       "Pe\xA4"
       "a",
       "Pe\xC3\xB1"
       "a",
       "\"Pe\xC3\xB1"
       "a\""},
      {"\xC3\x87"
       "elik \xC3\xA9\xC3\x86\xC2\xA3",
       "\x80"
       "elik \x82\x92\x9C",
       "\xC3\x87"
       "elik \xC3\xA9\xC3\x86\xC2\xA3",
       "\"\xC3\x87"
       "elik \xC3\xA9\xC3\x86\xC2\xA3\""},
      // The euro sign is not in code page 437: the name stays as it came.
      {"5 \xE2\x82\xAC Ltd", "5 \xE2\x82\xAC Ltd", "5 \xE2\x82\xAC Ltd", "\"5 \xE2\x82\xAC Ltd\""},
      // A smiley is code page 437's byte 1, a control byte to a printer: kept as UTF-8.
      {"Joy \xE2\x98\xBA", "Joy \xE2\x98\xBA", "Joy \xE2\x98\xBA", "\"Joy \xE2\x98\xBA\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const std::string line = std::string("\"") + c.input + "\",100000,360,10\n";
    CsvReader reader(line);
    CsvRecord record;
    ASSERT_TRUE(reader.next(record));
    ColumnMap map;
    std::string why;
    ASSERT_TRUE(map_header({"client_name", "original_loan_amount", "original_term", "annual_rate"},
                           map, why));
    LoanOutcome outcome;
    RowError error;
    ASSERT_TRUE(parse_loan_row(record, map, outcome, error)) << error.reason;
    EXPECT_STREQ(outcome.loan.client_name, c.stored);

    const std::string book =
        std::string("client_name,original_loan_amount,original_term,annual_rate\n\"") + c.input +
        "\",100000,360,10\n";
    const auto csv = run_text(book, make_builtin_setup());
    RunSettings json_settings;
    json_settings.format = OutputFormat::JsonLines;
    const auto json = run_text(book, make_builtin_setup(), json_settings);
    const auto rows = result_rows(csv.out);
    ASSERT_EQ(rows.size(), 1u) << csv.err;
    EXPECT_EQ(rows[0].at("client_name"), c.csv);
    EXPECT_EQ(json.out.rfind(std::string("{\"line\":2,\"client_name\":") + c.json + ",", 0), 0u)
        << json.out;
  }
  // Forty letters of two UTF-8 bytes each fit the forty characters of the record.
  std::string forty;
  for (int i = 0; i < 40; ++i) forty += "\xC3\xBC";
  const auto run = run_text("client_name,original_loan_amount,original_term,annual_rate\n" + forty +
                                ",100000,360,10\n" + forty + "\xC3\xBC,100000,360,10\n",
                            make_builtin_setup());
  EXPECT_EQ(result_rows(run.out).size(), 1u);
  EXPECT_EQ(run.err.rfind("t.csv:3: column 1 (client_name): longer than 40 characters", 0), 0u)
      << run.err;
}

// The yearly schedule of many kinds of loan: each row's figures are the year's results, and its
// credits the sum of the credits the simulation applied in the months of that year.
TEST(BatchSchedule, YearlyRowsAreTheSimulationsYears) {
  SetupRecord setup = make_builtin_setup();
  std::string csv = std::string(kAllColumns) + "\n";
  for (int i = 0; i < 400; ++i) {
    char row[200];
    // Sizes, rates, terms and extra principal that pay off in every month of the half year,
    // some in a credit month, some never; a few with most of their payments made.
    std::snprintf(row, sizeof row, "L%d,%d,0,%d,%d,%.3f,0,%d,%d,%c\n", i, 20000 + 997 * i,
                  i % 37 == 0 ? 170 : i % 50, i % 3 == 0 ? 180 : (i % 7 == 0 ? 480 : 360),
                  2.0 + (i % 89) * 0.125, i % 5 * 40, i % 11 * 17, i % 2 ? 'S' : 'B');
    csv += row;
  }
  RunSettings settings;
  settings.schedule = ScheduleKind::Yearly;
  settings.jobs = 2;
  std::string schedule;
  settings.schedule_out = [&](std::string_view text) {
    schedule.append(text);
    return true;
  };
  const auto run = run_text(csv, setup, settings);
  ASSERT_EQ(run.status, kAllRowsDone) << run.err;
  const auto rows = result_rows(schedule);
  ASSERT_EQ(rows.size(), 400u * 30);

  int credit_month_payoffs = 0;
  CsvReader reader(csv);
  CsvRecord header, record;
  ASSERT_TRUE(reader.next(header));
  ColumnMap map;
  std::string why;
  ASSERT_TRUE(map_header(header.fields, map, why));
  for (std::size_t loan_index = 0; reader.next(record); ++loan_index) {
    LoanOutcome o;
    RowError error;
    ASSERT_TRUE(parse_loan_row(record, map, o, error));
    PlanResults results{};
    while (o.loan.pi_payment == 0 || o.loan.principal_remaining == 0)
      analysis_step(o.loan, setup, results);
    struct Credits {
      double year[kYears] = {};
    } credits;
    PayoffMonths payoff;
    simulate_plans(
        o.loan, setup, results, &payoff,
        [](const MonthFigures& m, void* c) {
          static_cast<Credits*>(c)->year[(m.month - 1) / 12] += m.plan_credit;
        },
        &credits);
    if (payoff.plan != 0 && payoff.plan % 6 == 0) ++credit_month_payoffs;
    for (int y = 0; y < kYears; ++y) {
      const auto& row = rows[loan_index * 30 + static_cast<std::size_t>(y)];
      SCOPED_TRACE(record.fields[0] + " year " + std::to_string(y + 1));
      EXPECT_EQ(row.at("line"), std::to_string(record.line));
      EXPECT_EQ(row.at("year"), std::to_string(y + 1));
      EXPECT_EQ(row.at("monthly_interest"), fixed2(results.monthly_interest[y]));
      EXPECT_EQ(row.at("monthly_principal"), fixed2(results.monthly_principal[y]));
      EXPECT_EQ(row.at("monthly_balance"), fixed2(results.monthly_balance[y]));
      EXPECT_EQ(row.at("plan_interest"), fixed2(results.plan_interest[y]));
      EXPECT_EQ(row.at("plan_principal"), fixed2(results.plan_principal[y]));
      EXPECT_EQ(row.at("plan_balance"), fixed2(results.plan_balance[y]));
      EXPECT_EQ(row.at("plan_credit"), fixed2(credits.year[y]));
      EXPECT_EQ(row.at("equity_growth"), fixed2(results.equity_growth[y]));
      EXPECT_EQ(row.at("interest_saved"), fixed2(results.interest_saved[y]));
    }
  }
  // Both ways of finding the credits were taken.
  EXPECT_GT(credit_month_payoffs, 20);
  EXPECT_LT(credit_month_payoffs, 380);
}

TEST(BatchResults, PayoffYearsSavedInTenths) {
  const struct {
    int monthly, plan, tenths;
  } cases[] = {{360, 253, 89}, {360, 252, 90}, {360, 360, 0},       {12, 6, 5},         {15, 12, 3},
               {18, 15, 3},    {21, 12, 8},    {0, 253, kNoTenths}, {360, 0, kNoTenths}};
  for (const auto& c : cases)
    EXPECT_EQ(tenths_of_a_year(c.monthly, c.plan), c.tenths) << c.monthly << " " << c.plan;
}

}  // namespace
}  // namespace qv::batch
