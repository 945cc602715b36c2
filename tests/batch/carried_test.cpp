// The batch's output side: carried columns, totals, formula-safe cells, temporaries, terminals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "batch/command.h"
#include "batch/csv.h"
#include "batch/loan_fields.h"
#include "batch_command_fixture.h"
#include "batch_support.h"
#include "support/command_output.h"
#include "support/files.h"

namespace qv::batch {
namespace {

namespace fs = std::filesystem;
using qv::testing::output_of;
using qv::testing::read_file;
using qv::testing::write_file;
using testing::result_rows;

// The Debian Python, whose packages hold the spreadsheet reader.
constexpr const char* kPython = "/usr/bin/python3";

bool have_openpyxl() {
  return output_of(std::string(kPython) + " -c 'import openpyxl; print(1)' 2>/dev/null") == "1\n";
}

// The cells of a sheet of `book` as openpyxl reads them: a row a line, each cell as its type
// (s text, n number, f formula) and its value, tab-separated.
std::vector<std::vector<std::string>> sheet_cells(const std::string& book,
                                                  const std::string& sheet) {
  const std::string script =
      "import sys, warnings, openpyxl\n"
      "warnings.simplefilter('ignore')\n"
      "wb = openpyxl.load_workbook(sys.argv[1])\n"
      "ws = wb[sys.argv[2]] if sys.argv[2] else wb.worksheets[0]\n"
      "for row in ws.iter_rows():\n"
      "    print('\\t'.join(c.data_type + ('' if c.value is None else str(c.value)) for c in "
      "row))\n";
  write_file(".read_sheet.py", script);
  const std::string text =
      output_of(std::string(kPython) + " .read_sheet.py '" + book + "' '" + sheet + "'");
  std::vector<std::vector<std::string>> rows;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    std::vector<std::string> cells;
    const std::string line = text.substr(at, end - at);
    std::size_t from = 0;
    for (std::size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
      cells.push_back(line.substr(from, tab - from));
    cells.push_back(line.substr(from));
    rows.push_back(cells);
  }
  return rows;
}

// Cents of an amount as written, "-1234.56".
long long cents_of(const std::string& text) {
  const bool negative = !text.empty() && text[0] == '-';
  long long cents = 0;
  for (const char c : text)
    if (c >= '0' && c <= '9') cents = cents * 10 + (c - '0');
  EXPECT_NE(text.find('.'), std::string::npos) << text;
  return negative ? -cents : cents;
}

class BatchOutputSide : public testing::BatchFolderTest {};

// A book with columns the batch does not know, before, between and after its own.
const char* const kBranchBook =
    "loan_id,client_name,original_loan_amount,Branch,original_term,annual_rate,plan,note\n"
    "007,\"Doe, Jane\",100000,North,360,10,B,\"says \"\"hi\"\", twice\"\n"
    "008,Roe,100000,South,360,10,S,\n"
    "009,Poe,90000.5,North,180,7.25,B,=1+1\n"
    "010,Bad,100000,South,0,7.5,B,refused\n"
    "011,Moe,250000.75,,360,6.125,S,no branch\n";

TEST_F(BatchOutputSide, UnknownColumnsAreCarriedAfterTheResultsInEveryFormat) {
  write_file("book.csv", kBranchBook);
  const Result csv = run({"-q", "book.csv"});
  EXPECT_EQ(csv.status, 1);  // the row with a term of 0
  const std::string header = csv.out.substr(0, csv.out.find('\n') + 1);
  EXPECT_EQ(header, csv_header().substr(0, csv_header().size() - 1) + ",loan_id,Branch,note\n");
  const auto rows = result_rows(csv.out);
  ASSERT_EQ(rows.size(), 4u);
  const struct {
    const char* line;
    const char* id;
    const char* branch;
    const char* note;
  } want[] = {{"2", "007", "North", "says \"hi\", twice"},
              {"3", "008", "South", ""},
              {"4", "009", "North", "=1+1"},
              {"6", "011", "", "no branch"}};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].at("line"), want[i].line);
    EXPECT_EQ(rows[i].at("loan_id"), want[i].id);
    EXPECT_EQ(rows[i].at("Branch"), want[i].branch);
    EXPECT_EQ(rows[i].at("note"), want[i].note);
  }

  // The blocks of many threads carry the same fields as one thread.
  std::string big = "client_name,id,original_loan_amount,original_term,annual_rate\n";
  for (int i = 0; i < 3000; ++i)
    big += "L" + std::to_string(i) + ",id-" + std::to_string(i) + ",100000,360,6.5\n";
  write_file("big.csv", big);
  const Result one = run({"-q", "--jobs", "1", "big.csv"});
  const Result many = run({"-q", "--jobs", "4", "big.csv"});
  EXPECT_EQ(one.out, many.out);
  EXPECT_NE(one.out.find(",L2999,"), std::string::npos);
  EXPECT_NE(one.out.find(",id-2999\n"), std::string::npos);

  const Result json = run({"-q", "--format", "jsonl", "book.csv"});
  const std::string first = json.out.substr(0, json.out.find('\n'));
  EXPECT_NE(first.find("\"payoff_years_saved\":8.9,\"loan_id\":\"007\",\"Branch\":\"North\","
                       "\"note\":\"says \\\"hi\\\", twice\"}"),
            std::string::npos)
      << first;

  if (!have_openpyxl()) GTEST_SKIP() << "python3-openpyxl is not installed";
  ASSERT_EQ(run({"-q", "--format", "xlsx", "--output", "book.xlsx", "book.csv"}).status, 1);
  const auto cells = sheet_cells("book.xlsx", "Results");
  ASSERT_EQ(cells.size(), 5u);
  ASSERT_EQ(cells[0].size(), static_cast<std::size_t>(kColumns) + 3);
  EXPECT_EQ(cells[0][kColumns], "sloan_id");
  EXPECT_EQ(cells[0][kColumns + 1], "sBranch");
  // As text, the loan number's zeros kept; the formula-like note a string.
  EXPECT_EQ(cells[1][kColumns], "s007");
  EXPECT_EQ(cells[1][kColumns + 2], "ssays \"hi\", twice");
  EXPECT_EQ(cells[3][kColumns + 2], "s=1+1");
  EXPECT_EQ(cells[4][kColumns], "s011");
  EXPECT_EQ(cells[4][kColumns + 1], "n");  // empty
}

// The batch's own output, read back, is the same loans: the same result rows.
TEST_F(BatchOutputSide, TheBatchsOwnOutputReadsBackAsTheSameLoans) {
  write_file("book.csv", std::string(testing::kAllColumns) +
                             ",branch\n"
                             "A,123456.78,0,37,360,6.125,0,150.25,0,B,East\n"
                             "\"Doe, Jane\",100000,0,0,360,10,0,0,25,S,West\n"
                             "C,250000,0,0,180,4.5,1912.48,0,0,B,\n");
  const Result first = run({"-q", "book.csv"});
  ASSERT_EQ(first.status, 0) << first.err;
  write_file("again.csv", first.out);
  const Result again = run({"-q", "again.csv"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, first.out);
  // Strict, the result columns are unknown ones, as before.
  const Result strict = run({"-q", "--strict-columns", "again.csv"});
  EXPECT_EQ(strict.status, 2);
  EXPECT_EQ(strict.err.rfind("again.csv:1: header: unknown columns \"line\", ", 0), 0u)
      << strict.err;

  // A carried column named twice is refused, as a loan field named twice is.
  write_file("twice.csv", "client_name,branch,Branch\nA,N,S\n");
  const Result twice = run({"twice.csv"});
  EXPECT_EQ(twice.status, 2);
  EXPECT_EQ(twice.err, "twice.csv:1: header: repeated column \"Branch\"\n");
}

// The totals of each group and of all loans are the sums of the rows' amounts as written.
TEST_F(BatchOutputSide, TotalsByGroupAreTheSumsOfTheRows) {
  std::string book = "client_name,branch,original_loan_amount,original_term,annual_rate,plan\n";
  const char* const branches[] = {"North", "South", "", "=West"};
  for (int i = 0; i < 700; ++i) {
    book += "L" + std::to_string(i) + "," + branches[i % 4] + "," + std::to_string(50000 + 37 * i) +
            "." + std::to_string(i % 100) + "," + std::to_string(i % 7 == 0 ? 0 : 120 + i % 241) +
            "," + std::to_string(3 + i % 9) + ".125," + (i % 3 == 0 ? "S" : "B") + "\n";
  }
  write_file("book.csv", book);
  const Result r = run({"--jobs", "3", "--totals", "totals.csv", "--group-by", "BRANCH", "--output",
                        "rows.csv", "book.csv"});
  EXPECT_EQ(r.status, 1);  // the terms of 0
  const auto rows = result_rows(read_file("rows.csv"));
  ASSERT_GT(rows.size(), 500u);
  const std::vector<std::string> amounts = {"principal_remaining", "total_monthly_interest",
                                            "total_plan_interest", "total_interest_saved",
                                            "plan_draft_fees",     "net_interest_saved"};
  std::map<std::string, std::vector<long long>> want;  // group -> loans, then the sums
  const auto add = [&](const std::string& key, const std::map<std::string, std::string>& row) {
    auto& sums = want[key];
    sums.resize(amounts.size() + 1);
    ++sums[0];
    for (std::size_t a = 0; a < amounts.size(); ++a) sums[a + 1] += cents_of(row.at(amounts[a]));
  };
  for (const auto& row : rows) {
    add("group " + row.at("branch"), row);
    add("all", row);
  }
  const auto totals = result_rows(read_file("totals.csv"));
  ASSERT_EQ(totals.size(), 5u);  // four groups, then all
  std::set<std::string> seen;
  for (const auto& t : totals) {
    const std::string key = t.at("totals") == "all" ? "all" : "group " + t.at("branch");
    SCOPED_TRACE(key);
    ASSERT_TRUE(want.count(key));
    seen.insert(key);
    EXPECT_EQ(std::stoll(t.at("loans")), want[key][0]);
    for (std::size_t a = 0; a < amounts.size(); ++a)
      EXPECT_EQ(cents_of(t.at(amounts[a])), want[key][a + 1]) << amounts[a];
  }
  EXPECT_EQ(seen.size(), want.size());
  EXPECT_EQ(totals.back().at("totals"), "all");
  EXPECT_EQ(totals.back().at("branch"), "");
  // The closing line keeps the overall net saving.
  const std::string net = totals.back().at("net_interest_saved");
  EXPECT_NE(r.err.find("net interest saved " + net + "\n"), std::string::npos) << r.err;

  // Without --group-by, all loans only; in JSON the same figures.
  ASSERT_EQ(run({"-q", "--format", "jsonl", "--totals", "all.jsonl", "book.csv"}).status, 1);
  const std::string all = read_file("all.jsonl");
  EXPECT_EQ(all.rfind("{\"totals\":\"all\",\"loans\":" + totals.back().at("loans") +
                          ",\"principal_remaining\":" + totals.back().at("principal_remaining"),
                      0),
            0u)
      << all;
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 1);

  const struct {
    std::vector<std::string> args;
    const char* message;
  } refused[] = {
      {{"--totals", "t.csv", "--group-by", "plan", "book.csv"},
       "book.csv:1: header: --group-by plan: a column of the analysis"},
      {{"--totals", "t.csv", "--group-by", "region", "book.csv"},
       "book.csv:1: header: --group-by region: no such column\n"},
      {{"--group-by", "branch", "book.csv"}, "quorvant-batch: --group-by needs --totals FILE"},
      {{"--format", "xlsx", "--totals", "t.csv", "book.csv"},
       "quorvant-batch: with --format xlsx the totals are the workbook's Totals sheet"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.args[1]);
    const Result bad = run(c.args);
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err.rfind(c.message, 0), 0u) << bad.err;
  }

  // A sum too large for the totals is left empty, and said so, not written wrong.
  write_file("huge.csv",
             "client_name,original_loan_amount,original_term,annual_rate,pi_payment\n"
             "A,1e40,360,9,1e39\nB,1e5,360,9,0\n");
  const Result huge = run({"-q", "--totals", "huge-totals.csv", "huge.csv"});
  EXPECT_EQ(huge.status, 0) << huge.err;
  EXPECT_EQ(huge.err, "quorvant-batch: totals: a sum passes 10^34 dollars and is left empty\n");
  const auto huge_totals = result_rows(read_file("huge-totals.csv"));
  ASSERT_EQ(huge_totals.size(), 1u);
  EXPECT_EQ(huge_totals[0].at("principal_remaining"), "");
  EXPECT_EQ(huge_totals[0].at("loans"), "2");

  if (!have_openpyxl()) GTEST_SKIP() << "python3-openpyxl is not installed";
  ASSERT_EQ(run({"-q", "--format", "xlsx", "--group-by", "branch", "--schedule", "yearly",
                 "--output", "book.xlsx", "book.csv"})
                .status,
            1);
  const std::string sheets = output_of(std::string(kPython) +
                                       " -W ignore -c 'import openpyxl,sys; "
                                       "print(openpyxl.load_workbook(sys.argv[1]).sheetnames)' "
                                       "book.xlsx");
  EXPECT_EQ(sheets, "['Results', 'Totals', 'Schedule']\n");
  const auto sheet = sheet_cells("book.xlsx", "Totals");
  ASSERT_EQ(sheet.size(), totals.size() + 1);
  for (std::size_t i = 0; i < totals.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& cells = sheet[i + 1];
    ASSERT_EQ(cells.size(), 3 + amounts.size());
    EXPECT_EQ(cells[0], "s" + totals[i].at("totals"));
    EXPECT_EQ(cells[1], (totals[i].at("branch").empty() ? "n" : "s") + totals[i].at("branch"));
    EXPECT_EQ(cells[2], "n" + totals[i].at("loans"));
    for (std::size_t a = 0; a < amounts.size(); ++a)
      EXPECT_DOUBLE_EQ(std::stod(cells[3 + a].substr(1)), std::stod(totals[i].at(amounts[a])));
  }
}

// Under --excel-csv a text cell a spreadsheet would run as a formula is shown as text; the
// plain CSV keeps the bytes of the book.
TEST_F(BatchOutputSide, SpreadsheetCsvTextNeverRunsAsAFormula) {
  write_file("book.csv",
             "client_name,original_loan_amount,original_term,annual_rate,memo,=head\n"
             "=SUM(A1:A2),100000,360,10,@cmd,x\n"
             "+Roe,100000,360,10,-2+3,x\n"
             "-Poe,100000,360,10,-12.50,x\n"
             "Moe,100000,360,10,\"\tTab\",+1\n");
  const Result plain = run({"-q", "book.csv"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  const auto plain_rows = result_rows(plain.out);
  ASSERT_EQ(plain_rows.size(), 4u);
  EXPECT_EQ(plain_rows[0].at("client_name"), "=SUM(A1:A2)");
  EXPECT_EQ(plain_rows[0].at("memo"), "@cmd");
  EXPECT_NE(plain.out.find(",=head\n"), std::string::npos);

  const Result excel = run({"-q", "--excel-csv", "book.csv"});
  ASSERT_EQ(excel.status, 0) << excel.err;
  const auto rows = result_rows(excel.out.substr(3));
  ASSERT_EQ(rows.size(), 4u);
  const struct {
    std::size_t row;
    const char* column;
    const char* text;
  } cells[] = {
      {0, "client_name", "'=SUM(A1:A2)"},
      {0, "memo", "'@cmd"},
      {1, "client_name", "'+Roe"},
      {1, "memo", "'-2+3"},
      {2, "client_name", "'-Poe"},
      {2, "memo", "-12.50"},  // a number runs nothing
      {3, "memo", "'\tTab"},
      {3, "client_name", "Moe"},
  };
  for (const auto& c : cells) EXPECT_EQ(rows[c.row].at(c.column), c.text) << c.column;
  EXPECT_NE(excel.out.find(",'=head\r\n"), std::string::npos);

  // What a spreadsheet program makes of each: text in the spreadsheet CSV, a formula in the
  // plain one.
  if (system("command -v ssconvert >/dev/null 2>&1") != 0 || !have_openpyxl())
    GTEST_SKIP() << "gnumeric (ssconvert) or python3-openpyxl is not installed";
  write_file("plain.csv", plain.out);
  write_file("excel.csv", excel.out);
  ASSERT_EQ(system("ssconvert plain.csv plain.xlsx >/dev/null 2>&1"), 0);
  ASSERT_EQ(system("ssconvert excel.csv excel.xlsx >/dev/null 2>&1"), 0);
  EXPECT_EQ(sheet_cells("plain.xlsx", "")[1][1], "f=SUM(A1:A2)");
  const auto sheet = sheet_cells("excel.xlsx", "");
  ASSERT_EQ(sheet.size(), 5u);
  for (std::size_t r = 0; r < sheet.size(); ++r)
    for (const std::string& cell : sheet[r]) EXPECT_NE(cell[0], 'f') << r << ": " << cell;
  EXPECT_EQ(sheet[1][1].substr(0, 1), "s");
  EXPECT_NE(sheet[1][1].find("=SUM(A1:A2)"), std::string::npos) << sheet[1][1];

  // A workbook's text cells are strings, whatever they begin with.
  ASSERT_EQ(run({"-q", "--format", "xlsx", "--output", "book.xlsx", "book.csv"}).status, 0);
  const auto book = sheet_cells("book.xlsx", "Results");
  EXPECT_EQ(book[1][1], "s=SUM(A1:A2)");
  EXPECT_EQ(book[1][kColumns], "s@cmd");
  EXPECT_EQ(book[0][kColumns + 1], "s=head");
}

// A dead process's id: a child's that has been waited for.
pid_t dead_pid() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

// A run removes the temporaries that killed runs left beside its outputs and among the reports,
// and only those: of its own names, whose program is gone.
TEST_F(BatchOutputSide, ARunRemovesTheTemporariesKilledRunsLeft) {
  write_file("book.csv",
             "client_name,original_loan_amount,original_term,annual_rate\nRoe,1e5,360,9\n");
  fs::create_directory("reports");
  const std::string dead = std::to_string(dead_pid());
  const std::vector<std::string> stale = {
      ".out.csv." + dead + ".0.tmp",
      ".years.csv." + dead + ".4.tmp",
      ".totals.csv." + dead + ".1.tmp",
      "reports/.2-Roe.prn." + dead + ".7.tmp",
      "reports/.2-Roe.pdf." + dead + ".2.tmp",
      "reports/..2-Roe.pdf." + dead + ".2.tmp." + dead + ".0.tmp",
  };
  const std::vector<std::string> kept = {
      ".out.csv.1.0.tmp",               // its program (init) lives
      ".other.csv." + dead + ".0.tmp",  // not a temporary of this run's outputs
      "reports/.notes.txt." + dead + ".0.tmp",
      "reports/.2-Roe.prn." + dead + ".x.tmp",
      "reports/9-Old.prn",
  };
  for (const std::string& name : stale) write_file(name, "left by a killed run");
  for (const std::string& name : kept) write_file(name, "someone's");
  const Result r = run({"-q", "--output", "out.csv", "--schedule", "yearly", "--schedule-output",
                        "years.csv", "--totals", "totals.csv", "--reports", "reports", "book.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const std::string& name : stale) EXPECT_FALSE(fs::exists(name)) << name;
  for (const std::string& name : kept) EXPECT_TRUE(fs::exists(name)) << name;
  EXPECT_TRUE(fs::exists("reports/2-Roe.prn"));
}

// A workbook is not written onto a terminal, which it would fill with zip bytes.
TEST_F(BatchOutputSide, AWorkbookIsNotWrittenOntoATerminal) {
  write_file("book.csv",
             "client_name,original_loan_amount,original_term,annual_rate\nRoe,1e5,360,9\n");
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  const Result xlsx = run_to({"--format", "xlsx", "book.csv"}, terminal);
  EXPECT_EQ(xlsx.status, 2);
  EXPECT_EQ(xlsx.err,
            "quorvant-batch: --format xlsx writes a workbook, not text for a terminal: give "
            "--output FILE or redirect standard output\nTry 'quorvant-batch --help'.\n");
  // Text goes to the terminal as before; a workbook to a named file.
  EXPECT_EQ(run_to({"-q", "book.csv"}, terminal).status, 0);
  EXPECT_EQ(run_to({"-q", "--format", "xlsx", "--output", "b.xlsx", "book.csv"}, terminal).status,
            0);
  EXPECT_EQ(read_file("b.xlsx").substr(0, 2), "PK");
  close(terminal);
  close(master);
}

// A workbook that cannot be built says where and why: the temporary folder and the reason.
TEST_F(BatchOutputSide, AWorkbookFailureNamesTheTemporaryFolder) {
  write_file("book.csv",
             "client_name,original_loan_amount,original_term,annual_rate\nRoe,1e5,360,9\n");
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old != nullptr ? old : "";
  const std::string missing = (dir_ / "no-such-folder").string();
  setenv("TMPDIR", missing.c_str(), 1);
  const Result r = run({"--format", "xlsx", "--output", "b.xlsx", "book.csv"});
  if (old != nullptr) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "quorvant-batch: workbook in the temporary folder " + missing +
                       ": No such file or directory\n");
  EXPECT_FALSE(fs::exists("b.xlsx"));
}

// The help and the line ends agree: LF, CRLF under --excel-csv.
TEST_F(BatchOutputSide, LineEndsAreAsTheHelpSays) {
  write_file("book.csv",
             "client_name,original_loan_amount,original_term,annual_rate\nRoe,1e5,360,9\n");
  std::string help = usage_text();
  std::replace(help.begin(), help.end(), '\n', ' ');
  EXPECT_NE(help.find("lines end in LF (CRLF with --excel-csv"), std::string::npos);
  const std::string plain = run({"-q", "book.csv"}).out;
  const std::string excel = run({"-q", "--excel-csv", "book.csv"}).out;
  EXPECT_EQ(plain.find('\r'), std::string::npos);
  EXPECT_EQ(std::count(plain.begin(), plain.end(), '\n'), 2);
  EXPECT_EQ(excel.rfind("\xEF\xBB\xBF", 0), 0u);
  EXPECT_EQ(excel.find("\n"), excel.find("\r\n") + 1);
  EXPECT_EQ(excel.substr(excel.size() - 2), "\r\n");
}

}  // namespace
}  // namespace qv::batch
