// Numbers as spreadsheets write them: the forms read, the forms refused, and the run that uses
// them.
#include "batch/spreadsheet_number.h"

#include <gtest/gtest.h>

#include <string>

#include "batch_support.h"

namespace qv::batch {
namespace {

using testing::result_rows;
using testing::run_text;

// Each row is one call: the returned bool says whether the form is accepted, and the output is
// still text, not a number. So digits stay as written, with "$.50" giving ".50" and "-$5.00"
// giving "-5.00".
TEST(SpreadsheetNumber, ReadsTheDisplayedForms) {
  const struct {
    const char* text;
    NumberForm form;
    const char* plain;  // nullptr: refused
  } cases[] = {
      {"$1,234.56", NumberForm::Amount, "1234.56"},
      {" $ 1,234,567.8 ", NumberForm::Amount, "1234567.8"},
      {"1,234", NumberForm::Amount, "1234"},
      {"$100000", NumberForm::Amount, "100000"},
      {"$.50", NumberForm::Amount, ".50"},
      {"-$5.00", NumberForm::Amount, "-5.00"},
      {"$-5", NumberForm::Amount, "-5"},
      {"1234.5", NumberForm::Amount, "1234.5"},
      {"1.5e5", NumberForm::Amount, "1.5e5"},  // no "$", "," or "%": left to the strict reader
      {"1,23", NumberForm::Amount, nullptr},
      {"12,3456", NumberForm::Amount, nullptr},
      {"1234,567", NumberForm::Amount, nullptr},
      {",123", NumberForm::Amount, nullptr},
      {"1,,234", NumberForm::Amount, nullptr},
      {"1,234,", NumberForm::Amount, nullptr},
      {"$", NumberForm::Amount, nullptr},
      {"$1.2.3", NumberForm::Amount, nullptr},
      {"$$1", NumberForm::Amount, nullptr},
      {"12$", NumberForm::Amount, nullptr},
      {"1,234%", NumberForm::Amount, nullptr},
      {"$1,234.56e2", NumberForm::Amount, nullptr},
      {"6.5%", NumberForm::Rate, "6.5"},
      {" 6.5 % ", NumberForm::Rate, "6.5"},
      {"7", NumberForm::Rate, "7"},
      {"-0.25%", NumberForm::Rate, "-0.25"},
      {"$6.5", NumberForm::Rate, nullptr},
      {"6,5%", NumberForm::Rate, nullptr},
      {"6.5%%", NumberForm::Rate, nullptr},
      {"%", NumberForm::Rate, nullptr},
  };
  for (const auto& c : cases) {
    // Starts non-empty so that an accepted form must replace the old content; text merely
    // appended, or not written, would fail the comparison below.
    std::string plain = "left over";
    const bool read = spreadsheet_number(c.text, c.form, plain);
    EXPECT_EQ(read, c.plain != nullptr) << c.text;
    // A refused row has a null `plain`, which must not be compared with a string. A wrong
    // acceptance has already been recorded by the check above, and the loop goes on.
    if (read && c.plain != nullptr) {
      EXPECT_EQ(plain, c.plain) << c.text;
    }
  }
}

// The worked example as a spreadsheet saves it: only with the option, and only amounts and
// rates of those forms.
TEST(SpreadsheetNumber, TheRunReadsThemOnlyWhenAsked) {
  const std::string book =
      "client_name,original_loan_amount,original_term,annual_rate,impounds,plan\n"
      "Bi,\"$100,000.00\",360,10.000%, $0.00 ,B\n"
      "Semi,\" 100,000 \",360,\"10 %\",,S\n"
      "Bad,\"$1,00\",360,10%,0,B\n"
      "Bad rate,100000,360,$10,0,B\n";
  RunSettings settings;
  settings.spreadsheet_numbers = true;
  const auto run = run_text(book, make_builtin_setup(), settings);
  EXPECT_EQ(run.status, kSomeRowsFailed);
  // The whole text is compared, so each bad row gives exactly one message and the good rows none.
  // Columns count from 1.
  EXPECT_EQ(run.err,
            "t.csv:4: column 2 (original_loan_amount): not a number: \"$1,00\"\n"
            "t.csv:5: column 4 (annual_rate): not a number: \"$10\"\n");
  const auto rows = result_rows(run.out);
  // Stops here on a wrong count, since the indexing below needs both rows.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].at("original_loan_amount"), "100000.00");
  EXPECT_EQ(rows[0].at("annual_rate"), "10");
  // Both rows have the same amount, term and rate; they differ in plan, B against S, and in
  // impounds, 0.00 against empty.
  EXPECT_EQ(rows[0].at("total_interest_saved"), "75635.45");
  EXPECT_EQ(rows[1].at("total_interest_saved"), "76923.25");

  const auto strict = run_text(book, make_builtin_setup());
  EXPECT_EQ(result_rows(strict.out).size(), 0u);
  // rfind from position 0 matches only at the start, so this fixes the first message, hint
  // included, and leaves later ones open.
  EXPECT_EQ(
      strict.err.rfind("t.csv:2: column 2 (original_loan_amount): not a number: \"$100,000.00\" "
                       "(amounts like \"$1,234.56\" and rates like \"6.5%\" read with "
                       "--spreadsheet-numbers)\n",
                       0),
      0u)
      << strict.err;
}

}  // namespace
}  // namespace qv::batch
