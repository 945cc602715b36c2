// CSV records: quoting, line ends, blank lines, malformed records and reading across buffers.
#include "batch/csv.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

namespace qv::batch {
namespace {

// Holds copies of what the reader gave for one record, so earlier records stay available after the
// next read overwrites the `CsvRecord`. An empty `error` means the record was well formed.
struct Parsed {
  std::vector<std::string> fields;
  long line;
  std::string error;
};

// Stops at the first false from `next`, which means either end of input or a failed read. A caller
// reading a descriptor has to check `read_error()` to tell them apart.
std::vector<Parsed> parse_all(CsvReader& reader) {
  std::vector<Parsed> out;
  CsvRecord r;
  while (reader.next(r)) out.push_back({r.fields, r.line, r.error});
  return out;
}

std::vector<Parsed> parse_text(const std::string& text) {
  CsvReader reader(text);
  return parse_all(reader);
}

struct Case {
  const char* what;
  std::string text;
  std::vector<Parsed> records;
};

TEST(CsvReader, ReadsRecords) {
  const Case cases[] = {
      {"plain, LF", "a,b\n1,2\n", {{{"a", "b"}, 1, ""}, {{"1", "2"}, 2, ""}}},
      {"CRLF and no final line end", "a,b\r\n1,2", {{{"a", "b"}, 1, ""}, {{"1", "2"}, 2, ""}}},
      {"comma and doubled quotes inside quotes",
       "\"Doe, Jane\",\"say \"\"hi\"\"\"\n",
       {{{"Doe, Jane", "say \"hi\""}, 1, ""}}},
      {"line end inside quotes; the next record's line counts it",
       "\"two\r\nlines\",x\ny,z\n",
       {{{"two\r\nlines", "x"}, 1, ""}, {{"y", "z"}, 3, ""}}},
      {"empty fields, quoted empty field", ",\"\",\n", {{{"", "", ""}, 1, ""}}},
      {"blank lines are skipped", "\n\r\na\n\n\nb\n", {{{"a"}, 3, ""}, {{"b"}, 6, ""}}},
      {"byte order mark",
       "\xEF\xBB\xBF"
       "a,b\n",
       {{{"a", "b"}, 1, ""}}},
      {"lone CR stays in the field", "a\rb,c\n", {{{"a\rb", "c"}, 1, ""}}},
      {"a CR alone after a closing quote ends no line",
       "\"a\"\rb\nc\n",
       {{{"a"}, 1, kLoneCarriageReturn}, {{"c"}, 2, ""}}},
      {"text after a closing quote; the reader goes on",
       "\"ab\"c,d\ne\n",
       {{{"ab"}, 1, "text after a closing quote"}, {{"e"}, 2, ""}}},
      {"quote inside an unquoted field",
       "ab\"c\"\nd\n",
       {{{"ab"}, 1, "quote inside an unquoted field"}, {{"d"}, 2, ""}}},
      {"unclosed quote", "x\n\"abc\n", {{{"x"}, 1, ""}, {{"abc\n"}, 2, "quoted field not closed"}}},
      {"empty input", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Parsed> got = parse_text(c.text);
    // Has to stop the test on a mismatch, since the loop below indexes both vectors by the size of
    // `got`.
    ASSERT_EQ(got.size(), c.records.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].fields, c.records[i].fields) << "record " << i;
      EXPECT_EQ(got[i].line, c.records[i].line) << "record " << i;
      EXPECT_EQ(got[i].error, c.records[i].error) << "record " << i;
    }
  }
}

TEST(CsvReader, RefusesGiantFields) {
  // One byte over the limit, then a short record to show that reading resumes on the next line.
  const std::string text = std::string(CsvReader::kMaxFieldBytes + 1, 'x') + "\nok\n";
  const std::vector<Parsed> got = parse_text(text);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].error, "field too long");
  EXPECT_EQ(got[1].fields, std::vector<std::string>{"ok"});
}

// A file several read buffers long splits records, quotes and CRLFs at every kind of place.
TEST(CsvReader, FileReadsAsTheSameTextInMemory) {
  std::string text;
  // Record 0 is `0,"name, 0 ""q"""`, whose second field reads as `name, 0 "q"`. Every third record
  // ends in CRLF.
  for (int i = 0; i < 40000; ++i)
    text += std::to_string(i) + ",\"name, " + std::to_string(i) + " \"\"q\"\"\"" +
            (i % 3 == 0 ? "\r\n" : "\n");
  FILE* file = tmpfile();
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(fwrite(text.data(), 1, text.size(), file), text.size());
  // The reader uses the descriptor, not the stdio stream, so bytes still in the stream's buffer
  // must be written out first.
  fflush(file);
  // Writing left the shared file offset at the end; without the seek the reader would find no
  // input.
  ASSERT_EQ(lseek(fileno(file), 0, SEEK_SET), 0);
  CsvReader from_file(fileno(file));
  const std::vector<Parsed> got = parse_all(from_file);
  EXPECT_TRUE(from_file.read_error().empty());
  EXPECT_EQ(from_file.bytes_consumed(), text.size());
  fclose(file);

  const std::vector<Parsed> want = parse_text(text);
  // Checks the in-memory result against the known count, so that two equally short results can't
  // pass. It also makes the index 39999 below valid.
  ASSERT_EQ(want.size(), 40000u);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].fields, want[i].fields) << i;
    ASSERT_EQ(got[i].line, want[i].line) << i;
  }
  EXPECT_EQ(want[39999].fields[1], "name, 39999 \"q\"");
}

// Reading whole lines at once gives every record as reading byte by byte does, on inputs
// made of the bytes that matter to the reader, so that quotes, CRs, commas, line breaks and
// the limits fall everywhere.
TEST(CsvReader, WholeLinesReadAsByteByByte) {
  std::mt19937 rng(2024);
  // Repeated bytes are drawn more often: a comma, quote or LF comes up 2 times in 11. A lone \xEF
  // is only the start of a byte order mark.
  static constexpr char kBytes[] = {'a', 'b', ',', ',', '"', '"', '\r', '\n', '\n', ' ', '\xEF'};
  long fast_lines = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int length = std::uniform_int_distribution<int>(0, 60)(rng);
    for (int i = 0; i < length; ++i)
      text += kBytes[std::uniform_int_distribution<int>(0, sizeof kBytes - 1)(rng)];
    if (round % 7 == 0) text = "\xEF\xBB\xBF" + text;
    // `round % 5` moves the run from two bytes under the limit to two over. It joins whatever
    // unfinished line the random text left.
    if (round % 11 == 0) text += std::string(CsvReader::kMaxFieldBytes - 2 + round % 5, 'x') + "\n";
    // On a fresh line n commas make n + 1 fields, so this spans `kMaxFields` - 1 to `kMaxFields` +
    // 3.
    if (round % 13 == 0) text += std::string(CsvReader::kMaxFields - 2 + round % 5, ',') + "\n";
    CsvReader fast(text), slow(text);
    slow.set_whole_lines(false);
    // Both records are reused for the whole text, so a value left over from an earlier record in
    // one of them shows up as a difference.
    CsvRecord a, b;
    for (;;) {
      const bool got_a = fast.next(a), got_b = slow.next(b);
      ASSERT_EQ(got_a, got_b) << testing::PrintToString(text);
      if (!got_a) break;
      ASSERT_EQ(a.fields, b.fields) << testing::PrintToString(text);
      ASSERT_EQ(a.line, b.line) << testing::PrintToString(text);
      ASSERT_EQ(a.error, b.error) << testing::PrintToString(text);
      ASSERT_EQ(a.error_field, b.error_field) << testing::PrintToString(text);
      ASSERT_EQ(fast.record_start(), slow.record_start()) << testing::PrintToString(text);
      ASSERT_EQ(fast.bytes_consumed(), slow.bytes_consumed()) << testing::PrintToString(text);
      ASSERT_EQ(fast.line(), slow.line()) << testing::PrintToString(text);
      if (a.error.empty() && a.fields.size() > 1) ++fast_lines;
    }
  }
  EXPECT_GT(fast_lines, 10000);  // the inputs hold plenty of well-formed lines
}

// No open file has descriptor -1, so the first read fails. `next` returns false just as it does at
// the end of input, and `read_error()` holds the difference.
TEST(CsvReader, ReportsAnUnreadableInput) {
  CsvReader reader(-1);
  CsvRecord r;
  EXPECT_FALSE(reader.next(r));
  EXPECT_FALSE(reader.read_error().empty());
}

// A comma, quote, LF or CR forces quoting, and inner quotes are doubled: a field of one quote
// becomes four, two enclosing and two for the quote itself.
TEST(AppendCsvField, QuotesOnlyWhenNeededAndReadsBack) {
  const struct {
    std::string field, text;
  } cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"Doe, Jane", "\"Doe, Jane\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"a\nb", "\"a\nb\""},
      {"a\rb", "\"a\rb\""},
      {"\"", "\"\"\"\""},
      {"\"\"a\"", "\"\"\"\"\"a\"\"\""},
  };
  for (const auto& c : cases) {
    std::string out;
    append_csv_field(out, c.field);
    EXPECT_EQ(out, c.text);
    // The second field keeps the empty case readable: alone it would be a blank line, which the
    // reader skips, giving no record.
    const std::vector<Parsed> back = parse_text(out + ",end\n");
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].fields, (std::vector<std::string>{c.field, "end"}));
  }
}

}  // namespace
}  // namespace qv::batch
