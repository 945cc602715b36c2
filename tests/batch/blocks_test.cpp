// Several threads reading blocks of the input give the rows, refusals and reports that reading
// the records one by one gives, wherever the blocks are cut.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "app/records.h"
#include "batch/csv.h"
#include "batch/run.h"
#include "batch_support.h"

namespace qv::batch {
namespace {

namespace fs = std::filesystem;
using testing::run_captured;
using testing::RunOutput;

// A row of a kind that makes cutting the input awkward: line breaks and quotes inside quoted
// fields, CRLF and lone CR, blank lines, rows the reader refuses, and fields past its limits.
std::string awkward_row(std::mt19937_64& rng, int i) {
  const std::string n = std::to_string(i);
  switch (rng() % 14) {
    case 0:
      return "\"Doe,\nJane " + n + "\",100000,0,12,360,10,0,0,0,S\n";
    case 1:
      return "\"Say \"\"hi\"\"\n\n" + n + "\",250000.5,0,3,360,6.5,0,100,0,B\r\n";
    case 2:
      return "\n\r\n";
    case 3:
      return "Plain " + n + ",90000,85000,0,360,7,700,0,0,B\r";  // a lone CR stays
    case 4:
      return "bad\"quote,1,2\n";
    case 5:
      return "\"closed\"text,\"x\ny\",3\n";
    case 6:
      return "\"" + std::string(CsvReader::kMaxFieldBytes + 10, 'a') + "\nz\",1\n";
    case 7:
      return std::string(CsvReader::kMaxFields + 5, ',') + "\"q\nq\"\n";
    case 8:
      return "\"line\nbreaks\n\nmany\",120000,0,400,360,12,0,0,0,S\n";
    case 9:
      // Past the most fields the reader skips to the next line break, inside the quotes, so
      // the quote after it opens a field; the decoy row after it is a whole row on its own
      // line, which ends that field unclosed and reads as the row it is.
      return std::string(CsvReader::kMaxFields, ',') + "\"a\n\"b\nDecoy " + n +
             ",100000,0,0,360,10,0,0,0,B\n\"\n";
    default:
      return "\"Client " + n + ", Jr.\"," + std::to_string(50000 + 713 * i) + ",0," +
             std::to_string(i % 90) + ",360," + std::to_string(3 + i % 9) + ".25,0,12.5,25," +
             (i % 2 == 0 ? "S" : "B") + "\n";
  }
}

std::string awkward_book(unsigned seed, int rows, bool unclosed_end) {
  std::mt19937_64 rng(seed);
  std::string book = "\xEF\xBB\xBF" + std::string(testing::kAllColumns) + "\n";
  for (int i = 0; i < rows; ++i) book += awkward_row(rng, i);
  if (unclosed_end) book += "\"never closed,\n100,0,0,360,5,0,0,0,B\n";
  return book;
}

RunOutput run_book(const std::string& book, unsigned jobs, std::size_t block_bytes,
                   const std::string& reports = "") {
  RunSettings settings;
  settings.jobs = jobs;
  settings.block_bytes = block_bytes;
  settings.reports_dir = reports;
  return testing::run_text(book, make_builtin_setup(), settings);
}

void expect_same(const RunOutput& one, const RunOutput& many, const std::string& what) {
  EXPECT_EQ(one.status, many.status) << what;
  EXPECT_TRUE(one.out == many.out) << what << ": the result rows differ";
  EXPECT_EQ(one.err, many.err) << what;
}

TEST(Blocks, EveryCutGivesTheRowsOfOneByOne) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    const std::string book = awkward_book(seed, 120, seed % 2 == 0);
    const RunOutput one = run_book(book, 1, 0);
    // The book reaches every kind of row, refusals included.
    ASSERT_NE(one.out.find("Client "), std::string::npos);
    ASSERT_NE(one.err.find("control character"), std::string::npos);  // a name with a line break
    ASSERT_NE(one.err.find("quote inside an unquoted field"), std::string::npos);
    ASSERT_NE(one.err.find("field too long"), std::string::npos);
    ASSERT_NE(one.err.find("too many fields"), std::string::npos);
    ASSERT_NE(one.out.find("Decoy"), std::string::npos);
    ASSERT_NE(one.err.find("quoted field not closed before the next row"), std::string::npos);
    for (const unsigned jobs : {2u, 3u, 7u}) {
      for (const std::size_t block : {std::size_t{1}, std::size_t{5}, std::size_t{64},
                                      std::size_t{333}, std::size_t{70000}}) {
        expect_same(one, run_book(book, jobs, block),
                    "seed " + std::to_string(seed) + ", " + std::to_string(jobs) +
                        " jobs, blocks of " + std::to_string(block));
      }
    }
  }
}

// The input read from a pipe in pieces of any size, as standard input is.
TEST(Blocks, InputFromAPipeInPieces) {
  const std::string book = awkward_book(11, 200, true);
  const RunOutput one = run_book(book, 1, 0);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::thread writer([&] {
    std::mt19937_64 rng(5);
    for (std::size_t at = 0; at < book.size();) {
      const std::size_t n = std::min<std::size_t>(1 + rng() % 3000, book.size() - at);
      if (write(fds[1], book.data() + at, n) != static_cast<ssize_t>(n)) break;
      at += n;
    }
    close(fds[1]);
  });
  RunSettings settings;
  settings.input_name = "t.csv";
  settings.jobs = 4;
  settings.block_bytes = 700;
  CsvReader reader(fds[0]);
  const RunOutput many = run_captured(reader, make_builtin_setup(), settings);
  writer.join();
  close(fds[0]);
  expect_same(one, many, "from a pipe");
}

std::set<std::string> files_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

// A block read from a cut inside a quoted field is never analysed, so it writes no report.
TEST(Blocks, ReportsOnlyForTheRowsOfOneByOne) {
  std::string book = std::string(testing::kAllColumns) + "\n";
  for (int i = 0; i < 40; ++i) {
    book += "Smith " + std::to_string(i) + ",90000,0,0,360,7,0,0,0,S\n";
    // A refused row whose name's second line reads as a loan row of its own when cut before.
    book += "\"Jones " + std::to_string(i) + "\n" + "Decoy " + std::to_string(i) +
            ",100000,0,0,360,10,0,0,0,B\",90000,0,0,360,7,0,0,0,S\n";
    book += std::string(CsvReader::kMaxFields, ',') + "\"a\n\"b\nDecoy " + std::to_string(i) +
            "b,100000,0,0,360,10,0,0,0,B\n\"\n";
  }
  std::string pattern = (fs::temp_directory_path() / "blocks-test-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  fs::create_directory(dir / "one");
  fs::create_directory(dir / "many");
  const RunOutput one = run_book(book, 1, 0, dir / "one");
  const RunOutput many = run_book(book, 4, 30, dir / "many");
  expect_same(one, many, "with reports");
  // The Smiths, and the decoys after a quote left open on its line, which read as rows.
  EXPECT_EQ(files_in(dir / "one").size(), 80u);
  EXPECT_EQ(files_in(dir / "one"), files_in(dir / "many"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace qv::batch
