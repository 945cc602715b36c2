// The batch program as run from the command line: files, settings, reports, threads, failures.
#include "batch/command.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "analysis/engine.h"
#include "analysis/reports.h"
#include "app/config.h"
#include "app/records.h"
#include "batch_support.h"

namespace qv::batch {
namespace {

namespace fs = std::filesystem;
using testing::kAllColumns;
using testing::result_rows;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Each test runs in a fresh folder of its own, which is also the current folder.
class BatchCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "batch-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(old_cwd_);
    fs::remove_all(dir_);
  }

  struct Result {
    int status;
    std::string out, err;
  };
  // Runs the program with `args`; `input` is its standard input.
  Result run(std::vector<std::string> args, const std::string& input = "") {
    write_file(dir_ / ".stdin", input);
    const int in = open((dir_ / ".stdin").c_str(), O_RDONLY);
    const int out = open((dir_ / ".stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    char* err_text = nullptr;
    std::size_t err_size = 0;
    FILE* err = open_memstream(&err_text, &err_size);
    std::vector<const char*> argv{"quorvant-batch"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    Result r;
    r.status = batch_main(static_cast<int>(argv.size()), argv.data(), in, out, err);
    fclose(err);
    close(in);
    close(out);
    r.out = read_file(dir_ / ".stdout");
    r.err.assign(err_text, err_size);
    std::free(err_text);
    return r;
  }

  fs::path dir_, old_cwd_;
};

const char* const kBook =
    "client_name,original_loan_amount,original_term,annual_rate,plan\n"
    "\"Doe, Jane\",100000,360,10,B\r\n"
    "Roe,100000,360,10,S\r\n";

TEST_F(BatchCommand, ReadsAFileOrStandardInput) {
  write_file("book.csv", kBook);
  const Result from_file = run({"book.csv"});
  const Result from_stdin = run({}, kBook);
  const Result from_dash = run({"-"}, kBook);
  EXPECT_EQ(from_file.status, 0);
  EXPECT_EQ(from_file.err, "");
  const auto rows = result_rows(from_file.out);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].at("client_name"), "Doe, Jane");
  EXPECT_EQ(rows[1].at("total_interest_saved"), "76923.25");
  EXPECT_EQ(from_stdin.out, from_file.out);
  EXPECT_EQ(from_dash.out, from_file.out);
}

TEST_F(BatchCommand, EmptyInputs) {
  write_file("empty.csv", "");
  write_file("header.csv", std::string(kAllColumns) + "\r\n");
  const Result empty = run({"empty.csv"});
  const Result header = run({"header.csv"});
  const Result json = run({"--format", "jsonl", "header.csv"});
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(header.status, 0);
  EXPECT_EQ(empty.out, csv_header());
  EXPECT_EQ(header.out, csv_header());
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(json.out, "");
}

TEST_F(BatchCommand, FailuresAndTheirStatus) {
  write_file("unknown.csv", "client_name,rate,term\nA,10,360\n");
  write_file("bad.csv", std::string(kAllColumns) + "\nA,100000,0,0,360,10,0,0,0,Q\n");
  const struct {
    std::vector<std::string> args;
    int status;
    const char* message;
  } cases[] = {
      {{"missing.csv"}, 2, "quorvant-batch: missing.csv: No such file or directory\n"},
      {{"."}, 2, ".: cannot read: Is a directory\n"},
      {{"unknown.csv"}, 2, "unknown.csv:1: header: unknown columns \"rate\", \"term\"\n"},
      {{"bad.csv"}, 1, "bad.csv:2: column 10 (plan): unknown plan (B or S): \"Q\"\n"},
      {{"--format", "xml", "bad.csv"}, 2, "quorvant-batch: --format is csv or jsonl, not 'xml'\n"},
      {{"--jobs", "0", "bad.csv"}, 2, "quorvant-batch: --jobs takes a number from 1 to 1024"},
      {{"--report=tall"}, 2, "quorvant-batch: --report is wide or narrow, not 'tall'\n"},
      {{"--report-format", "ps"}, 2, "quorvant-batch: --report-format is prn or pdf, not 'ps'\n"},
      {{"--colour"}, 2, "quorvant-batch: unknown option --colour\n"},
      {{"--output"}, 2, "quorvant-batch: --output needs a value\n"},
      {{"a.csv", "b.csv"}, 2, "quorvant-batch: more than one input file\n"},
      {{"--config", "none.cfg", "bad.csv"}, 2, "quorvant-batch: none.cfg: No such file"},
      {{"--reports", "nowhere", "bad.csv"}, 2, "quorvant-batch: --reports nowhere is not a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const Result r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
  }
  const Result help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, usage_text());
  EXPECT_NE(help.out.find("Example:"), std::string::npos);
}

TEST_F(BatchCommand, OutputFileAppearsOnlyWhole) {
  write_file("book.csv", kBook);
  write_file("unknown.csv", "client_name,rate\nA,10\n");
  write_file("out.csv", "previous\n");

  EXPECT_EQ(run({"--output", "out.csv", "unknown.csv"}).status, 2);
  EXPECT_EQ(read_file("out.csv"), "previous\n");
  EXPECT_EQ(run({"--output=new.csv", "unknown.csv"}).status, 2);
  EXPECT_FALSE(fs::exists("new.csv"));

  const Result ok = run({"--output", "out.csv", "book.csv"});
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, "");
  EXPECT_EQ(result_rows(read_file("out.csv")).size(), 2u);
  // Nothing of the temporary files is left beside it.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{".stdin", ".stdout", "book.csv", "out.csv", "unknown.csv"}));
}

TEST_F(BatchCommand, SettingsFromTheCurrentFolderOrTheNamedFile) {
  write_file("book.csv", kBook);
  const auto fees = [&](const std::vector<std::string>& args) {
    const Result r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    const auto rows = result_rows(r.out);
    return rows.empty() ? std::string() : rows[0].at("plan_draft_fees");
  };
  EXPECT_EQ(fees({"book.csv"}), "1452.20");  // built-in 2.65 a draft

  const SetupRecord saved = g_setup;
  g_setup = make_builtin_setup();
  g_setup.draft_fee = 1.00;
  ASSERT_EQ(save_config(), 0);  // QUORVANT.CFG in the current folder
  fs::rename(kConfigFileName, "other.cfg");
  g_setup.draft_fee = 2.00;
  ASSERT_EQ(save_config(), 0);
  g_setup = saved;

  EXPECT_EQ(fees({"book.csv"}), "1096.00");  // 548 drafts of 2.00
  EXPECT_EQ(fees({"--config", "other.cfg", "book.csv"}), "548.00");
}

TEST_F(BatchCommand, ReportsAreThePrinterStreams) {
  write_file("book.csv", kBook);
  SetupRecord setup = make_builtin_setup();
  ASSERT_EQ(setup.wide_form_feed, 'y');
  ASSERT_EQ(setup.narrow_form_feed, 'y');
  setup.narrow_form_feed = 'n';
  std::snprintf(setup.letterhead[0], sizeof setup.letterhead[0], "%s", "Harbor Point Lending");
  const SetupRecord saved = g_setup;
  g_setup = setup;
  ASSERT_EQ(save_config(), 0);
  g_setup = saved;

  fs::create_directory("wide");
  fs::create_directory("narrow");
  ASSERT_EQ(run({"--reports", "wide", "book.csv"}).status, 0);
  ASSERT_EQ(run({"--reports", "narrow/", "--report", "narrow", "book.csv"}).status, 0);

  const struct {
    const char* file;
    ReportKind kind;
    int16_t plan;
    const char* form_feed;
  } cases[] = {
      {"wide/2-Doe_Jane.prn", ReportKind::Wide, 'B', "\f"},
      {"wide/3-Roe.prn", ReportKind::Wide, 'S', "\f"},
      {"narrow/2-Doe_Jane.prn", ReportKind::Narrow, 'B', ""},
      {"narrow/3-Roe.prn", ReportKind::Narrow, 'S', ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    LoanInput loan = make_blank_loan();
    std::snprintf(loan.client_name, sizeof loan.client_name, "%s",
                  c.plan == 'B' ? "Doe, Jane" : "Roe");
    loan.original_loan_amount = 100000;
    loan.original_term = 360;
    loan.annual_rate = 10;
    loan.plan = c.plan;
    PlanResults results{};
    while (analysis_step(loan, setup, results) != AnalysisStep::Analysed) {
    }
    const std::string want = report_stream(c.kind, loan, setup, results) + c.form_feed;
    EXPECT_EQ(read_file(c.file), want);
    EXPECT_NE(want.find("Harbor Point Lending"), std::string::npos);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator("wide"), fs::directory_iterator()), 2);
}

std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

TEST_F(BatchCommand, PdfReportsReadBackAsTheReport) {
  write_file("book.csv", kBook);
  fs::create_directory("pdf");
  write_file("pdf/2-Doe_Jane.pdf", "an earlier run's report");
  const mode_t old_mask = umask(022);
  const Result r = run({"--reports", "pdf", "--report-format", "pdf", "--report", "narrow",
                        "--jobs", "2", "book.csv"});
  umask(old_mask);
  ASSERT_EQ(r.status, 0) << r.err;

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator("pdf"))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"2-Doe_Jane.pdf", "3-Roe.pdf"}));
  const struct {
    const char* file;
    const char* name;
    const char* saved;
  } cases[] = {{"pdf/2-Doe_Jane.pdf", "Doe, Jane", "$75,635.45"},
               {"pdf/3-Roe.pdf", "Roe", "$76,923.25"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(read_file(c.file).rfind("%PDF-", 0), 0u);
    EXPECT_EQ(fs::status(c.file).permissions(), fs::perms::owner_read | fs::perms::owner_write |
                                                    fs::perms::group_read | fs::perms::others_read);
    const std::string text = output_of("pdftotext -layout -f 1 -l 1 " + std::string(c.file) + " -");
    EXPECT_NE(text.find(c.name), std::string::npos) << text;
    EXPECT_NE(text.find("NOTE: BASED ON CLIENT SUPPLIED INFORMATION."), std::string::npos);
    const std::size_t totals = text.find("Totals");
    ASSERT_NE(totals, std::string::npos);
    EXPECT_NE(text.substr(totals, text.find('\n', totals) - totals).find(c.saved),
              std::string::npos);
  }
}

TEST(ReportPath, KeepsLettersDigitsAndDashes) {
  EXPECT_EQ(report_path("r", 12, "Doe, Jane"), "r/12-Doe_Jane.prn");
  EXPECT_EQ(report_path("r/", 3, "  O'Brien-Smith / #2 "), "r/3-O_Brien-Smith_2.prn");
  EXPECT_EQ(report_path("r", 4, "../.."), "r/4-loan.prn");
  EXPECT_EQ(report_path("r", 5, ""), "r/5-loan.prn");
  EXPECT_EQ(report_path("r", 6, "Roe", ReportFormat::Pdf), "r/6-Roe.pdf");
}

// Threads change the speed, never the output or its order.
TEST_F(BatchCommand, ThreadsKeepTheInputOrder) {
  std::string book = std::string(kAllColumns) + "\n";
  for (int i = 0; i < 6000; ++i) {
    char row[160];
    std::snprintf(row, sizeof row, "L%d,%d,0,%d,%d,%.3f,0,%d,%d,%c\n", i, 40000 + 37 * i, i % 50,
                  i % 3 == 0 ? 180 : 360, 3.0 + (i % 97) * 0.0625, i % 7 * 20, i % 5 * 25,
                  i % 2 ? 'S' : 'B');
    book += row;
    if (i % 1000 == 999) book += "bad,row\n";
  }
  write_file("book.csv", book);
  const Result one = run({"--jobs", "1", "book.csv"});
  const Result many = run({"--jobs=8", "--format", "jsonl", "book.csv"});
  const Result many_csv = run({"--jobs", "8", "book.csv"});
  EXPECT_EQ(one.status, 1);
  EXPECT_EQ(many_csv.status, 1);
  EXPECT_EQ(many_csv.out, one.out);
  EXPECT_EQ(many_csv.err, one.err);
  EXPECT_EQ(std::count(one.err.begin(), one.err.end(), '\n'), 6);
  EXPECT_EQ(result_rows(one.out).size(), 6000u);
  EXPECT_EQ(std::count(many.out.begin(), many.out.end(), '\n'), 6000);
  EXPECT_EQ(many.out.rfind("{\"line\":2,\"client_name\":\"L0\"", 0), 0u);
}

}  // namespace
}  // namespace qv::batch
