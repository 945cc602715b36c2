// A loan book as analysts' tools save it: stray quotes, decimals for counts, rates as
// fractions, names in many scripts, headers without the columns every row needs.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/records.h"
#include "batch/csv.h"
#include "batch/loan_row.h"
#include "batch/run.h"
#include "batch_support.h"

namespace qv::batch {
namespace {

using testing::result_rows;
using testing::run_text;
using testing::RunOutput;

const char* const kHeader = "client_name,original_loan_amount,original_term,annual_rate\n";

// Numbers both the name and the amount from i, so that a lost, doubled or misplaced row shows.
// good_rows(0, 3) followed by good_rows(3, 3) gives Client 0 to Client 5 without a gap. Each row
// has the four fields of kHeader, in its order.
std::string good_rows(int from, int count) {
  std::string rows;
  for (int i = from; i < from + count; ++i)
    rows += "Client " + std::to_string(i) + "," + std::to_string(90000 + i) + ",360,6.5\n";
  return rows;
}

// The options of a case, as flags.
enum : int { kPlain = 0, kFraction = 1, kSpreadsheet = 2, kTruncate = 4 };
// The flags are single bits and can be joined: kSpreadsheet | kFraction is 3, which sets both
// options and leaves truncate_names false.
RunSettings settings_of(int options) {
  RunSettings s;
  s.rate_fraction = (options & kFraction) != 0;
  s.spreadsheet_numbers = (options & kSpreadsheet) != 0;
  s.truncate_names = (options & kTruncate) != 0;
  return s;
}

// Overwrites the jobs and block_bytes of the settings passed in, which are a copy, so the caller's
// stay as they were. 5,000 good rows come to well over 100,000 bytes, many times the 4096 set
// here, so the block size matters even in a test book.
RunOutput run_jobs(const std::string& book, unsigned jobs, RunSettings settings = {}) {
  settings.jobs = jobs;
  settings.block_bytes = 4096;
  return run_text(book, make_builtin_setup(), settings);
}

// Splits without keeping the newlines. Text that ends in a newline gives no empty line after it,
// and empty text gives no lines at all, so the size of the result is the number of messages in
// run.err.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    // Without a further newline find gives npos, which min turns into the end of the text. For
    // "a\nb" the ends are 1 and 3; the next start, 4, lies past the size and stops the loop.
    const std::size_t end = std::min(text.find('\n', at), text.size());
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// A quote left open takes no good row with it: every line after it that is a row on its own
// is read as one, on one thread or many, and the fault is named at the quote.
TEST(StrayQuote, LosesNoGoodRow) {
  const struct {
    const char* what;
    std::string book;
    int results;
    std::vector<std::string> errors;
  } cases[] = {
      {"an open quote before 5,000 rows",
       kHeader + std::string("\"Doe, Jane,100000,360,6.5\n") + good_rows(0, 5000),
       5000,
       {"t.csv:2: column 1 (client_name): quoted field not closed before the next row"}},
      {"a closing quote a few lines later",
       kHeader + std::string("\"Doe, Jane,100000,360,6.5\n") + good_rows(0, 3) +
           "x\",100000,360,6.5\n" + good_rows(3, 3),
       6,
       {"t.csv:2: column 1 (client_name): quoted field not closed before the next row",
        "t.csv:6: column 1 (client_name): quote inside an unquoted field"}},
      {"an open quote in the last field, the row after it short",
       kHeader + good_rows(0, 2) + "Roe,100000,360,\"6.5\nshort,1\n" + good_rows(2, 2),
       4,
       {"t.csv:4: column 4 (annual_rate): quoted field not closed"}},
      {"an address on two lines is one field",
       "client_name,original_loan_amount,original_term,annual_rate\n\"Doe\nJane\",100000,360,"
       "6.5\n" +
           good_rows(0, 2),
       2,
       {"t.csv:2: column 1 (client_name): holds a control character"}},
      {"an open quote at the end",
       kHeader + good_rows(0, 2) + "\"Doe,1,2,3\n",
       2,
       {"t.csv:4: column 1 (client_name): quoted field not closed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The expected results and messages are the same for both counts: dividing the work must not
    // change which rows are read or where a fault is reported.
    for (const unsigned jobs : {1u, 4u}) {
      SCOPED_TRACE(jobs);
      const RunOutput run = run_jobs(c.book, jobs);
      EXPECT_EQ(run.status, kSomeRowsFailed);
      const auto rows = result_rows(run.out);
      EXPECT_EQ(rows.size(), static_cast<std::size_t>(c.results));
      const std::vector<std::string> errors = lines_of(run.err);
      // Has to stop the test on a mismatch, because the loop below indexes c.errors by the
      // position in errors.
      ASSERT_EQ(errors.size(), c.errors.size()) << run.err;
      // rfind from position 0 finds a match only at the very start, so a message may go on after
      // the expected text.
      for (std::size_t i = 0; i < errors.size(); ++i)
        EXPECT_EQ(errors[i].rfind(c.errors[i], 0), 0u) << errors[i];
    }
  }
  // Every good row of the 5,000, by its name and its line.
  const RunOutput run = run_jobs(cases[0].book, 4);
  const auto rows = result_rows(run.out);
  // The loop below indexes up to 4999, so a shorter result must end the test here.
  ASSERT_EQ(rows.size(), 5000u);
  for (int i = 0; i < 5000; ++i) {
    ASSERT_EQ(rows[static_cast<std::size_t>(i)].at("client_name"), "Client " + std::to_string(i));
    ASSERT_EQ(rows[static_cast<std::size_t>(i)].at("line"), std::to_string(i + 3));
  }
}

// A file read in pieces stops at the same rows as the text in memory, wherever the stray
// quotes fall against the reads.
TEST(StrayQuote, FileReadsAsTheTextInMemory) {
  std::string book = kHeader;
  for (int i = 0; i < 30000; ++i) {
    book += i % 997 == 5 ? "\"Stray " + std::to_string(i) + ",100000,360,6.5\n"
                         : "Client " + std::to_string(i) + ",100000,360,6.5\n";
  }
  FILE* file = tmpfile();
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(fwrite(book.data(), 1, book.size(), file), book.size());
  // The reader is given the descriptor and does not see what stdio still holds in its buffer, so
  // the bytes must be written out first.
  fflush(file);
  // Writing left the descriptor's offset at the end of the file, and a read from there would find
  // nothing.
  ASSERT_EQ(lseek(fileno(file), 0, SEEK_SET), 0);
  CsvReader from_file(fileno(file)), in_memory(book);
  CsvRecord a, b;
  int refused = 0;
  // Takes one record from each reader in step. The loop ends when both run out on the same call;
  // if one ends early, the assertion on got fails.
  for (bool header = true;; header = false) {
    const bool got = from_file.next(a);
    ASSERT_EQ(got, in_memory.next(b));
    if (!got) break;
    ASSERT_EQ(a.fields, b.fields);
    ASSERT_EQ(a.line, b.line);
    ASSERT_EQ(a.error, b.error);
    if (!a.error.empty()) ++refused;
    // The width is known once the header has been read. Both readers get it at the same point,
    // before their first row, so that they treat the rows alike.
    if (header) {
      from_file.set_record_width(a.fields.size());
      in_memory.set_record_width(b.fields.size());
    }
  }
  fclose(file);
  EXPECT_EQ(refused, 31);  // 5, 1002, ..., 29915
  // The header and 30,000 rows make 30,001 lines, and after the last of them the reader stands on
  // the next.
  EXPECT_EQ(from_file.line(), 30002);
}

// A line longer than any row is refused without being held, on one thread or many.
TEST(LongLines, AreRefusedAndTheRowsAfterThemRead) {
  // No field here is longer than 60,000 bytes, but with the commas the line comes to 1,200,020.
  // The first 17 fields take 1,020,017 bytes, and the line is refused in the 18th, so it is the
  // length of the whole line that counts.
  std::string fields;
  for (int i = 0; i < 20; ++i) fields += std::string(60000, 'f') + ",";
  // By line: header 1, good rows 2 and 3, a single field of 3,145,728 bytes on 4, good rows 5 and
  // 6, the twenty fields on 7, good rows 8 and 9. Six rows are left to give results.
  const std::string book = kHeader + good_rows(0, 2) + std::string(3 << 20, 'x') + "\n" +
                           good_rows(2, 2) + fields + "\n" + good_rows(4, 2);
  const RunOutput one = run_jobs(book, 1);
  EXPECT_EQ(one.status, kSomeRowsFailed);
  EXPECT_EQ(result_rows(one.out).size(), 6u);
  EXPECT_EQ(one.err,
            "t.csv:4: column 1 (client_name): field too long\n"
            "t.csv:7: column 18: line too long\n");
  // The whole text is compared, so the order of rows and messages must match the run on one job
  // too.
  const RunOutput many = run_jobs(book, 3);
  EXPECT_EQ(many.out, one.out);
  EXPECT_EQ(many.err, one.err);
}

// What a count, a rate and a name may look like, and what each is read as.
TEST(FieldForms, CountsRatesAndNames) {
  // Takes 49 bytes in UTF-8, more than forty, and is still accepted whole: the limit on a name
  // counts characters, not bytes.
  std::string vietnamese =
      "Nguy\xE1\xBB\x85n Th\xE1\xBB\x8B Minh Khai Ph\xC6\xB0\xE1\xBB\x9Dng "
      "B\xE1\xBA\xBFn Ngh\xC3\xA9 Q1";  // 36 characters
  std::string chinese;
  for (int i = 0; i < 15; ++i) chinese += "\xE7\x8E\x8B";  // 15 characters, 45 bytes
  // One character over the limit and 123 bytes long. Cut to forty characters it keeps 120 bytes,
  // which is the substr expected below.
  std::string forty_one;
  for (int i = 0; i < 41; ++i) forty_one += "\xE7\x8E\x8B";
  const struct {
    const char* what;
    std::string row;  // client_name,payments_made,original_term,annual_rate
    int options;
    const char* column;
    std::string value;  // of that column in the result row; empty: the row is refused
    std::string error;  // the start of its message after "t.csv:2: "
  } cases[] = {
      {"a count with zero decimals", "A,12.0,360.00,6.5", kPlain, "payments_made", "12", ""},
      {"the term too", "A,12.0,360.00,6.5", kPlain, "original_term", "360", ""},
      {"a count with a fraction", "A,12.5,360,6.5", kPlain, "", "",
       "column 2 (payments_made): not a whole number: \"12.5\""},
      {"a count with a point and no decimals", "A,12.,360,6.5", kPlain, "", "",
       "column 2 (payments_made): not a whole number"},
      {"a rate as a fraction", "A,0,360,0.03749", kFraction, "annual_rate", "3.749", ""},
      {"a rate as a fraction with an exponent", "A,0,360,6.5e-2", kFraction, "annual_rate", "6.5",
       ""},
      {"a rate of one", "A,0,360,1", kFraction, "annual_rate", "100", ""},
      {"a fraction's percent sign stays a percentage", "A,0,360,6.5%", kSpreadsheet | kFraction,
       "annual_rate", "6.5", ""},
      {"an amount with $ and , names the option", "A,0,360,\"6,5\"", kPlain, "", "",
       "column 4 (annual_rate): not a number: \"6,5\" (amounts like \"$1,234.56\" and rates "
       "like \"6.5%\" read with --spreadsheet-numbers)"},
      {"36 Vietnamese characters", vietnamese + ",0,360,6.5", kPlain, "client_name", vietnamese,
       ""},
      {"15 Chinese characters", chinese + ",0,360,6.5", kPlain, "client_name", chinese, ""},
      {"41 Chinese characters", forty_one + ",0,360,6.5", kPlain, "", "",
       "column 1 (client_name): longer than 40 characters (--truncate-names cuts it)"},
      {"41 Chinese characters cut", forty_one + ",0,360,6.5", kTruncate, "client_name",
       forty_one.substr(0, 120), ""},
      {"45 letters cut", std::string(45, 'a') + ",0,360,6.5", kTruncate, "client_name",
       std::string(40, 'a'), ""},
      {"a name in code page 437 cut", std::string(39, 'a') + "\xC3\xBC\xC3\xBC,0,360,6.5",
       kTruncate, "client_name", std::string(39, 'a') + "\xC3\xBC", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The rows of the table have four fields; the loan amount, which the cases do not vary, is
    // added here as the fifth.
    const RunOutput run =
        run_text("client_name,payments_made,original_term,annual_rate,original_loan_amount\n" +
                     c.row + ",100000\n",
                 make_builtin_setup(), settings_of(c.options));
    const auto rows = result_rows(run.out);
    // A refused row leaves no result to look a column up in, so these cases check the message and
    // go on to the next.
    if (c.value.empty()) {
      EXPECT_EQ(run.status, kSomeRowsFailed);
      EXPECT_EQ(rows.size(), 0u);
      EXPECT_EQ(run.err.rfind("t.csv:2: " + c.error, 0), 0u) << run.err;
      continue;
    }
    EXPECT_EQ(run.status, kAllRowsDone) << run.err;
    ASSERT_EQ(rows.size(), 1u) << run.err;
    EXPECT_EQ(rows[0].at(c.column), c.value);
  }
}

// A rate read as a fraction gives the figures of the percentage written out, to the bit.
TEST(FieldForms, FractionsGiveThePercentagesFigures) {
  // The second row of the fraction book also leaves out the zero before the point. Comparing the
  // whole output covers the annual_rate column as well as the figures worked out from it.
  const std::string percent = std::string(kHeader) + "A,100000,360,3.749\nB,250000,180,7.125\n";
  const std::string fraction = std::string(kHeader) + "A,100000,360,0.03749\nB,250000,180,.07125\n";
  const RunOutput want = run_text(percent, make_builtin_setup());
  const RunOutput got = run_text(fraction, make_builtin_setup(), settings_of(kFraction));
  EXPECT_EQ(got.status, kAllRowsDone) << got.err;
  EXPECT_EQ(got.out, want.out);
  EXPECT_EQ(got.err, "");
}

// One warning, at the end, when no rate of the book is 1 or more.
TEST(FieldForms, RatesBelowOneAreWarnedOfOnce) {
  const std::string warning =
      "t.csv: warning: every annual_rate is below 1 %; if the book gives rates as fractions "
      "(0.065 for 6.5 %), run again with --rate-fraction\n";
  // The last case gives a payment of 700 because a rate of 0 yields none, and the row would
  // otherwise be refused. It shows that rates of 0 alone do not bring the warning.
  const struct {
    const char* what;
    std::string rows;
    int options;
    bool warned;
  } cases[] = {
      {"all below 1", "A,100000,360,0.065\nB,100000,360,0.05\n", kPlain, true},
      {"one of 1 or more", "A,100000,360,0.065\nB,100000,360,5\n", kPlain, false},
      {"with the option", "A,100000,360,0.065\n", kFraction, false},
      {"none above 0", "A,100000,360,0,700\n", kPlain, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const unsigned jobs : {1u, 3u}) {
      RunSettings settings = settings_of(c.options);
      settings.jobs = jobs;
      // Shorter than any row here, so the block size cannot hold a whole row. The answer must
      // still come from the book as a whole: in the second case the rate of 5 in the last row has
      // to silence the warning.
      settings.block_bytes = 8;
      const std::string header =
          c.rows.find(",700") != std::string::npos
              ? "client_name,original_loan_amount,original_term,annual_rate,pi_payment\n"
              : kHeader;
      const RunOutput run = run_text(header + c.rows, make_builtin_setup(), settings);
      // Equality with the whole of run.err also fails if the warning comes twice, as it could if
      // each job gave its own.
      EXPECT_EQ(run.err == warning, c.warned) << run.err;
      if (!c.warned) {
        // Being unequal to the expected text would still let a doubled or reworded warning
        // through, so the word itself must be absent.
        EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;
      }
    }
  }
}

// A header without a column every row needs stops the run, naming what it lacks.
TEST(Header, NamesTheColumnsEveryRowNeeds) {
  const struct {
    const char* header;
    const char* error;  // empty: the header is enough
  } cases[] = {
      {"client_name,original_loan_amount,original_term", "no annual_rate column"},
      {"annual_rate,plan",
       "no original_loan_amount or principal_remaining column; no original_term or pi_payment "
       "column"},
      {"annual_rate,principal_remaining,original_term",
       "no original_loan_amount column to work out pi_payment from"},
      {"annual_rate,principal_remaining,pi_payment", ""},
      {"annual_rate,original_loan_amount,original_term", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    // The book is a header alone. One that is enough therefore ends as kAllRowsDone with no rows
    // to do.
    const RunOutput run = run_text(std::string(c.header) + "\n", make_builtin_setup());
    if (*c.error == '\0') {
      EXPECT_EQ(run.status, kAllRowsDone) << run.err;
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_EQ(run.status, kRunFailed);
      EXPECT_EQ(run.err, std::string("t.csv:1: header: ") + c.error + "\n");
      // The header is checked before anything is written, so not even the heading of the results
      // comes out.
      EXPECT_EQ(run.out, "");
    }
  }
}

// Windows-1252 as UTF-8: the bytes where it differs from Latin-1, and the ones it leaves out.
TEST(Cp1252, ConvertsToUtf8) {
  // Some literals are split because a hex escape takes in all hex digits after it: "\xF1a" would
  // be read as one escape. The five bytes without a character in the code page come out unchanged,
  // as does plain ASCII with its quotes and line end.
  const struct {
    std::string in, out;
  } cases[] = {
      {"Pe\xF1"
       "a",
       "Pe\xC3\xB1"
       "a"},
      {"\x80 \x8A\x9F", "\xE2\x82\xAC \xC5\xA0\xC5\xB8"},
      {"\x93q\x94 \x96", "\xE2\x80\x9Cq\xE2\x80\x9D \xE2\x80\x93"},
      {"\xA0\xFF", "\xC2\xA0\xC3\xBF"},
      {"\x81\x8D\x8F\x90\x9D", "\x81\x8D\x8F\x90\x9D"},
      {"plain, \"quoted\"\r\n", "plain, \"quoted\"\r\n"},
  };
  for (const auto& c : cases) {
    // Starts with text in it to show that the conversion appends and does not replace what is
    // there.
    std::string out = "x";
    append_cp1252_as_utf8(out, c.in);
    EXPECT_EQ(out, "x" + c.out) << ::testing::PrintToString(c.in);
  }
}

}  // namespace
}  // namespace qv::batch
