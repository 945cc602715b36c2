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
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "analysis/engine.h"
#include "analysis/reports.h"
#include "app/records.h"
#include "app/settings_file.h"
#include "batch_command_fixture.h"
#include "batch_support.h"
#include "support/command_output.h"
#include "support/files.h"
#include "support/scoped_env.h"

namespace qv::batch {
namespace {

namespace fs = std::filesystem;
using qv::testing::read_file;
using qv::testing::write_file;
using testing::kAllColumns;
using testing::result_rows;

// Runs the batch command in a scratch folder and checks its exit status, standard output, standard
// error and the files it leaves. A test writes a small book, calls the fixture's run with the
// options under test, then picks the output apart: result_rows by column name, lines_of and split
// for schedules, sheet_xml, cell and number_format for workbooks. The status is 0 when the run
// goes through without refused rows, 1 when rows were refused and the rest still written, and 2
// when the run itself is stopped. Tests that write a settings file do so through the process-wide
// g_setup and put it back afterwards. The last test runs no command and hands argument lists
// straight to parse_options.
class BatchCommand : public testing::BatchFolderTest {};

const char* const kBook =
    "client_name,original_loan_amount,original_term,annual_rate,plan\n"
    "\"Doe, Jane\",100000,360,10,B\r\n"
    "Roe,100000,360,10,S\r\n";

// No file name and the name "-" both mean standard input, and both must give exactly the bytes
// that the named file gives.
TEST_F(BatchCommand, ReadsAFileOrStandardInput) {
  write_file("book.csv", kBook);
  const Result from_file = run({"book.csv"});
  const Result from_stdin = run({}, kBook);
  const Result from_dash = run({"-"}, kBook);
  EXPECT_EQ(from_file.status, 0);
  // 74,183.25 + 75,587.65 of the worked example's two plans.
  EXPECT_EQ(from_file.err,
            "quorvant-batch: 2 rows read, 2 analysed, 0 refused; net interest saved 149770.90\n");
  // The closing line is the only thing a faultless run writes to standard error, so either
  // spelling of the quiet option leaves it empty.
  EXPECT_EQ(run({"--quiet", "book.csv"}).err, "");
  EXPECT_EQ(run({"-q", "book.csv"}).err, "");
  const auto rows = result_rows(from_file.out);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].at("client_name"), "Doe, Jane");
  // This is the saving before draft fees. The closing line above counts the net one: 252 months of
  // two drafts at 2.65 cost 1,335.60, and 76,923.25 less that is 75,587.65.
  EXPECT_EQ(rows[1].at("total_interest_saved"), "76923.25");
  EXPECT_EQ(from_stdin.out, from_file.out);
  EXPECT_EQ(from_dash.out, from_file.out);
}

// A book with a header and no loans is a valid, empty run, whereas an input without any header
// stops the run with status 2.
TEST_F(BatchCommand, EmptyInputs) {
  write_file("empty.csv", "");
  // Only a byte order mark and two empty lines, one ending in CRLF and one in LF. None of it may
  // be taken for a header row.
  write_file("blank.csv", "\xEF\xBB\xBF\r\n\n");
  write_file("header.csv", std::string(kAllColumns) + "\r\n");
  const Result header = run({"header.csv"});
  // JSON lines carry their names in each object, so a book without loans gives no bytes at all,
  // where the CSV still gives its header.
  const Result json = run({"--format", "jsonl", "header.csv"});
  EXPECT_EQ(header.status, 0);
  EXPECT_EQ(header.out, csv_header());
  // No header row is no book: an error, and the results of the last run stay.
  for (const char* file : {"empty.csv", "blank.csv"}) {
    SCOPED_TRACE(file);
    // Written anew for each input, so the check below shows that this very run left the earlier
    // results alone.
    write_file("out.csv", "previous\n");
    const Result empty = run({"--output", "out.csv", "--rejects", "rejects.csv", file});
    EXPECT_EQ(empty.status, 2);
    EXPECT_EQ(empty.err, std::string(file) + ": no header row: the input is empty\n");
    EXPECT_EQ(read_file("out.csv"), "previous\n");
    EXPECT_FALSE(fs::exists("rejects.csv"));
    // The same holds for standard input with nothing in it.
    EXPECT_EQ(run({}, "").status, 2);
  }
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(json.out, "");
}

TEST_F(BatchCommand, FailuresAndTheirStatus) {
  // Neither rate nor term is a name the batch knows. Such columns are normally carried through to
  // the output, and only --strict-columns turns them into an error.
  write_file("unknown.csv", "client_name,rate,term\nA,10,360\n");
  // The ten fields are complete and only the plan Q is wrong, so the row is refused with status 1
  // while the run itself goes on to its end.
  write_file("bad.csv", std::string(kAllColumns) + "\nA,100000,0,0,360,10,0,0,0,Q\n");
  const struct {
    std::vector<std::string> args;
    int status;
    const char* message;
  } cases[] = {
      {{"missing.csv"}, 2, "quorvant-batch: missing.csv: No such file or directory\n"},
      {{"."}, 2, ".: cannot read: Is a directory\n"},
      {{"--strict-columns", "unknown.csv"},
       2,
       "unknown.csv:1: header: unknown columns \"rate\", \"term\"\n"},
      {{"bad.csv"}, 1, "bad.csv:2: column 10 (plan): unknown plan (B or S): \"Q\"\n"},
      {{"--format", "xml", "bad.csv"},
       2,
       "quorvant-batch: --format is csv, jsonl or xlsx, not 'xml'\n"},
      {{"--schedule", "daily"}, 2, "quorvant-batch: --schedule is yearly or monthly, not 'daily'"},
      {{"--schedule", "yearly", "bad.csv"},
       2,
       "quorvant-batch: --schedule needs --schedule-output"},
      {{"--schedule-output", "s.csv"}, 2, "quorvant-batch: --schedule-output needs --schedule"},
      {{"--format", "xlsx", "--schedule", "yearly", "--schedule-output", "s.csv"},
       2,
       "quorvant-batch: with --format xlsx the schedule is the workbook's Schedule sheet"},
      {{"--excel-csv", "--format", "jsonl"}, 2, "quorvant-batch: --excel-csv is for CSV output\n"},
      {{"--schedule", "yearly", "--schedule-output", "o.csv", "--output", "o.csv"},
       2,
       "quorvant-batch: --schedule-output and --output name the same file\n"},
      {{"--jobs", "0", "bad.csv"}, 2, "quorvant-batch: --jobs takes a number from 1 to 1024"},
      {{"--rejects", "o.csv", "--output", "o.csv"},
       2,
       "quorvant-batch: --rejects names the same file as --output or --schedule-output\n"},
      {{"--encoding", "latin1"}, 2, "quorvant-batch: --encoding is utf8 or cp1252, not 'latin1'\n"},
      {{"--report=tall"}, 2, "quorvant-batch: --report is wide or narrow, not 'tall'\n"},
      {{"--report-format", "ps"}, 2, "quorvant-batch: --report-format is prn or pdf, not 'ps'\n"},
      {{"--colour"}, 2, "quorvant-batch: unknown option --colour\n"},
      {{"--output"}, 2, "quorvant-batch: --output needs a value\n"},
      {{"a.csv", "b.csv"}, 2, "quorvant-batch: more than one input file\n"},
      {{"--config", "none.cfg", "bad.csv"}, 2, "quorvant-batch: none.cfg: No such file"},
      {{"--reports", "nowhere", "bad.csv"}, 2, "quorvant-batch: --reports nowhere is not a"},
  };
  // Searching backwards from position 0 can match only at position 0, so rfind(...) == 0 means
  // "starts with". Messages in the table may therefore stop early where more text follows. Several
  // cases name files that do not exist, which shows that the fault in the options is reported
  // before the input is opened.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const Result r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
  }
  // Help that was asked for is a success and goes to standard output, unlike the messages above,
  // which go to standard error.
  const Result help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, usage_text());
  EXPECT_NE(help.out.find("Example:"), std::string::npos);
}

TEST_F(BatchCommand, OutputFileAppearsOnlyWhole) {
  write_file("book.csv", kBook);
  write_file("unknown.csv", "client_name,rate\nA,10\n");
  write_file("out.csv", "previous\n");

  // --strict-columns makes the unknown column "rate" fatal, which gives a run that fails although
  // an output file was named. The earlier file must keep its content, and in the next case, with
  // the name joined by "=", no new file may appear.
  EXPECT_EQ(run({"--strict-columns", "--output", "out.csv", "unknown.csv"}).status, 2);
  EXPECT_EQ(read_file("out.csv"), "previous\n");
  EXPECT_EQ(run({"--strict-columns", "--output=new.csv", "unknown.csv"}).status, 2);
  EXPECT_FALSE(fs::exists("new.csv"));

  const Result ok = run({"--output", "out.csv", "book.csv"});
  EXPECT_EQ(ok.status, 0);
  // With --output the results go to the file alone and standard output stays empty.
  EXPECT_EQ(ok.out, "");
  EXPECT_EQ(result_rows(read_file("out.csv")).size(), 2u);
  // Nothing of the temporary files is left beside it.
  std::vector<std::string> names;
  // The iterator also returns names that begin with a dot, so a hidden temporary left behind would
  // show up in the list. The test itself does not write .stdin and .stdout, but they are expected
  // here too.
  for (const auto& entry : fs::directory_iterator(dir_))
    names.push_back(entry.path().filename().string());
  // A directory is listed in no particular order, so the names are sorted before they are
  // compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{".stdin", ".stdout", "book.csv", "out.csv", "unknown.csv"}));
}

TEST_F(BatchCommand, SettingsFromTheCurrentFolderOrTheNamedFile) {
  write_file("book.csv", kBook);
  // Runs the command and gives the draft fees of the first loan, the bi-weekly one. A run without
  // rows gives an empty string, so the comparison fails instead of indexing past the end.
  const auto fees = [&](const std::vector<std::string>& args) {
    const Result r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    const auto rows = result_rows(r.out);
    return rows.empty() ? std::string() : rows[0].at("plan_draft_fees");
  };
  EXPECT_EQ(fees({"book.csv"}), "1452.20");  // built-in 2.65 a draft

  // save_settings writes whatever g_setup holds, and g_setup is shared by the whole process. It is
  // kept here and put back before the command runs, so that the fees below come from the files and
  // later tests find it as it was.
  const SetupRecord saved = g_setup;
  g_setup = make_builtin_setup();
  g_setup.draft_fee = 1.00;
  ASSERT_TRUE(save_settings().ok);  // QUORVANT.CFG in the current folder
  // The first file is moved aside because the second save goes to the same name. Afterwards
  // other.cfg holds a fee of 1.00 and the default file one of 2.00, so the fee in the results
  // tells which file was read.
  fs::rename(kSettingsFileName, "other.cfg");
  g_setup.draft_fee = 2.00;
  ASSERT_TRUE(save_settings().ok);
  g_setup = saved;

  EXPECT_EQ(fees({"book.csv"}), "1096.00");  // 548 drafts of 2.00
  // The default file is still in the folder here, so 548 drafts at 1.00 show that --config takes
  // its place.
  EXPECT_EQ(fees({"--config", "other.cfg", "book.csv"}), "548.00");
}

// A QUORVANT_DIR that names no folder stops the run, as it stops quorvant; with no settings file
// anywhere the batch says once that the built-in sample settings are used.
TEST_F(BatchCommand, SettingsPlacesAreCheckedAndTheirAbsenceSaid) {
  write_file("book.csv", kBook);
  {
    // The block ends this setting before the next case. The last run below needs QUORVANT_DIR to
    // be out of the way, since it expects status 0.
    qv::testing::ScopedEnv dir("QUORVANT_DIR", "no-such-folder");
    const Result r = run({"book.csv"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("QUORVANT_DIR no-such-folder: No such file or directory"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(r.out.empty());
  }
  // A path that exists but is a plain file must be refused just like one that is missing.
  write_file("plain-file", "x");
  {
    qv::testing::ScopedEnv dir("QUORVANT_DIR", "plain-file");
    EXPECT_EQ(run({"book.csv"}).status, 2);
  }
  // An absolute path that nothing creates. Both variables point to it until the test ends, so
  // settings that the user of the machine may have cannot be found and silence the warning.
  const std::string none = fs::current_path().string() + "/none";
  qv::testing::ScopedEnv xdg("XDG_CONFIG_HOME", none.c_str());
  qv::testing::ScopedEnv defaults("QUORVANT_DEFAULTS", none.c_str());
  const Result r = run({"book.csv"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string warning = "the built-in sample settings are used";
  const std::size_t at = r.err.find(warning);
  EXPECT_NE(at, std::string::npos) << r.err;
  // Looking again from one character past the first match finds a second copy if there is one.
  // Were the warning missing, at + 1 would wrap round to 0 and this check would pass, so the check
  // for npos before it has to stay.
  EXPECT_EQ(r.err.find(warning, at + 1), std::string::npos);
}

// Builds the expected streams by calling the engine directly with the settings the command will
// read, then compares them byte for byte with the report files.
TEST_F(BatchCommand, ReportsAreThePrinterStreams) {
  write_file("book.csv", kBook);
  SetupRecord setup = make_builtin_setup();
  // Both form feeds must start out on. The test turns off only the narrow one, so the two kinds of
  // report differ and a mix-up of the two settings would show.
  ASSERT_EQ(setup.wide_form_feed, 'y');
  ASSERT_EQ(setup.narrow_form_feed, 'y');
  setup.narrow_form_feed = 'n';
  std::snprintf(setup.letterhead[0], sizeof setup.letterhead[0], "%s", "Harbor Point Lending");
  const SetupRecord saved = g_setup;
  // The changed settings pass through g_setup only long enough to be saved. The command picks them
  // up from the file in the current folder, and the local setup stays for working out the expected
  // reports.
  g_setup = setup;
  ASSERT_TRUE(save_settings().ok);
  g_setup = saved;

  fs::create_directory("wide");
  fs::create_directory("narrow");
  ASSERT_EQ(run({"--reports", "wide", "book.csv"}).status, 0);
  // The folder is given with a trailing slash here and without one above, and both must lead to
  // the same kind of path.
  ASSERT_EQ(run({"--reports", "narrow/", "--report", "narrow", "book.csv"}).status, 0);

  const struct {
    const char* file;
    ReportKind kind;
    int16_t plan;
    const char* form_feed;
  } cases[] = {
      {"wide/2-Doe-Jane.prn", ReportKind::Wide, 'B', "\f"},
      {"wide/3-Roe.prn", ReportKind::Wide, 'S', "\f"},
      {"narrow/2-Doe-Jane.prn", ReportKind::Narrow, 'B', ""},
      {"narrow/3-Roe.prn", ReportKind::Narrow, 'S', ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // The loan is filled by hand with the figures of the book's row. What the row does not mention
    // keeps the value of a blank loan, as it must in the command for the streams to agree.
    LoanInput loan = make_blank_loan();
    std::snprintf(loan.client_name, sizeof loan.client_name, "%s",
                  c.plan == 'B' ? "Doe, Jane" : "Roe");
    loan.original_loan_amount = 100000;
    loan.original_term = 360;
    loan.annual_rate = 10;
    loan.plan = c.plan;
    PlanResults results{};
    // The analysis advances by steps, and the results are complete only when a step reports
    // Analysed. The loop has no other way out, so a loan that never gets there would hang the
    // test.
    while (analysis_step(loan, setup, results) != AnalysisStep::Analysed) {
    }
    // report_stream ends without the form feed. The file has it appended only where the setting
    // for that kind of report asks for it.
    const std::string want = report_stream(c.kind, loan, setup, results) + c.form_feed;
    EXPECT_EQ(read_file(c.file), want);
    EXPECT_NE(want.find("Harbor Point Lending"), std::string::npos);
  }
  // Two loans, two files, and nothing else left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator("wide"), fs::directory_iterator()), 2);
}

using qv::testing::output_of;

TEST_F(BatchCommand, PdfReportsReadBackAsTheReport) {
  write_file("book.csv", kBook);
  fs::create_directory("pdf");
  // A report of the same name already exists, so the run has to replace it and not append to it or
  // stop.
  write_file("pdf/2-Doe-Jane.pdf", "an earlier run's report");
  // The mask decides the permissions checked below: 0666 without the bits of 022 is 0644. It
  // belongs to the whole process, so it is put back right after the run, before a failed assertion
  // could leave the test early.
  const mode_t old_mask = umask(022);
  const Result r = run({"--reports", "pdf", "--report-format", "pdf", "--report", "narrow",
                        "--jobs", "2", "book.csv"});
  umask(old_mask);
  ASSERT_EQ(r.status, 0) << r.err;

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator("pdf"))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  // The listing shows that the old report was replaced under its own name and that no temporary
  // remains among the reports.
  EXPECT_EQ(names, (std::vector<std::string>{"2-Doe-Jane.pdf", "3-Roe.pdf"}));
  const struct {
    const char* file;
    const char* name;
    const char* saved;
  } cases[] = {{"pdf/2-Doe-Jane.pdf", "Doe, Jane", "$75,635.45"},
               {"pdf/3-Roe.pdf", "Roe", "$76,923.25"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(read_file(c.file).rfind("%PDF-", 0), 0u);
    EXPECT_EQ(fs::status(c.file).permissions(), fs::perms::owner_read | fs::perms::owner_write |
                                                    fs::perms::group_read | fs::perms::others_read);
    // The client hand-out: the client and the saving on its first page, the schedule's
    // total saving on its last.
    const std::string first =
        output_of("pdftotext -layout -f 1 -l 1 " + std::string(c.file) + " -");
    EXPECT_NE(first.find(c.name), std::string::npos) << first;
    // Only the text from this label to the end of its line is searched, so the amount has to stand
    // beside the label and not just somewhere on the page.
    const std::size_t saved = first.find("Interest saved");
    ASSERT_NE(saved, std::string::npos) << first;
    EXPECT_NE(first.substr(saved, first.find('\n', saved) - saved).find(c.saved),
              std::string::npos);
    const std::string all = output_of("pdftotext -layout " + std::string(c.file) + " -");
    // The last "Total" in the whole text is the one on the schedule's closing line. An earlier one
    // could belong to another table.
    const std::size_t totals = all.rfind("Total");
    ASSERT_NE(totals, std::string::npos);
    EXPECT_NE(all.substr(totals, all.find('\n', totals) - totals).find(c.saved), std::string::npos);
  }
}

// A PDF report takes the permissions that the umask of its own run gives, run after run.
TEST_F(BatchCommand, PdfReportsTakeEachRunsUmask) {
  write_file("book.csv", kBook);
  fs::create_directory("pdf");
  const struct {
    mode_t mask;
    fs::perms perms;
  } cases[] = {
      {077, fs::perms::owner_read | fs::perms::owner_write},
      {027, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read},
  };
  // Both runs write the same file names in the same folder. With mask 077 the mode is 0600 and
  // with 027 it is 0640, so the second pass fails if permissions are taken over from the existing
  // file or if the mask is read only once per process.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mask);
    const mode_t old_mask = umask(c.mask);
    const Result r = run({"--reports", "pdf", "--report-format", "pdf", "book.csv"});
    umask(old_mask);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fs::status("pdf/3-Roe.pdf").permissions(), c.perms);
  }
}

// The number in front is the loan's line in the book, which keeps clients of the same name apart.
// Any run of other characters becomes one dash, with none at either end, so "  O'Brien-Smith / #2
// " gives O-Brien-Smith-2. A name with nothing left, such as "../..", becomes "client" and so
// cannot lead out of the folder.
TEST(ReportPath, KeepsLettersDigitsAndDashes) {
  EXPECT_EQ(report_path("r", 12, "Doe, Jane"), "r/12-Doe-Jane.prn");
  EXPECT_EQ(report_path("r/", 3, "  O'Brien-Smith / #2 "), "r/3-O-Brien-Smith-2.prn");
  EXPECT_EQ(report_path("r", 4, "../.."), "r/4-client.prn");
  EXPECT_EQ(report_path("r", 5, ""), "r/5-client.prn");
  EXPECT_EQ(report_path("r", 6, "Roe", true, ReportFormat::Pdf), "r/6-Roe.pdf");
  // The letters of the name are kept, from code page 437 or from the book's UTF-8.
  EXPECT_EQ(report_path("r", 7,
                        "Pe\xa4"
                        "a M\x81ller"),
            "r/7-Pe\u00f1a-M\u00fcller.prn");
  // The false says that the name is already UTF-8. By default its bytes are read as code page 437,
  // where 0xA4 is ñ and 0x81 is ü.
  EXPECT_EQ(report_path("r", 8, "Nguy\u1ec5n", false), "r/8-Nguy\u1ec5n.prn");
}

// Threads change the speed, never the output or its order.
TEST_F(BatchCommand, ThreadsKeepTheInputOrder) {
  // Amounts, terms, rates, plans and the other fields vary with i, so rows that change places or
  // mix between threads give different text.
  std::string book = std::string(kAllColumns) + "\n";
  for (int i = 0; i < 6000; ++i) {
    char row[160];
    std::snprintf(row, sizeof row, "L%d,%d,0,%d,%d,%.3f,0,%d,%d,%c\n", i, 40000 + 37 * i, i % 50,
                  i % 3 == 0 ? 180 : 360, 3.0 + (i % 97) * 0.0625, i % 7 * 20, i % 5 * 25,
                  i % 2 ? 'S' : 'B');
    book += row;
    // A row with too few fields follows each thousandth loan, from i = 999 to i = 5999. That makes
    // 6 refused rows, and 6,006 rows in all.
    if (i % 1000 == 999) book += "bad,row\n";
  }
  write_file("book.csv", book);
  const Result one = run({"--jobs", "1", "book.csv"});
  const Result many = run({"--jobs=8", "--format", "jsonl", "book.csv"});
  const Result many_csv = run({"--jobs", "8", "book.csv"});
  EXPECT_EQ(one.status, 1);
  EXPECT_EQ(many_csv.status, 1);
  EXPECT_EQ(many_csv.out, one.out);
  // Messages must come in the order of the input as well, so standard error is compared as a whole
  // and not just counted.
  EXPECT_EQ(many_csv.err, one.err);
  EXPECT_EQ(std::count(one.err.begin(), one.err.end(), '\n'), 6 + 1);  // and the summary
  EXPECT_NE(one.err.find("6006 rows read, 6000 analysed, 6 refused;"), std::string::npos);
  EXPECT_EQ(result_rows(one.out).size(), 6000u);
  EXPECT_EQ(std::count(many.out.begin(), many.out.end(), '\n'), 6000);
  EXPECT_EQ(many.out.rfind("{\"line\":2,\"client_name\":\"L0\"", 0), 0u);
}

// Cuts the text at each LF and leaves the LF out. What follows the last LF is dropped, so an
// output whose final line end is missing comes out one line short. A CR before the LF stays on the
// line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

// Unlike lines_of, this keeps the piece after the last separator, so "a,,b" gives three parts with
// an empty one in the middle, and an empty line gives one empty part. It knows nothing of quotes,
// so it suits only the header and the number columns of the outputs.
std::vector<std::string> split(const std::string& line, char by) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t end; (end = line.find(by, start)) != std::string::npos; start = end + 1)
    parts.push_back(line.substr(start, end - start));
  parts.push_back(line.substr(start));
  return parts;
}

const char* const kWorkedExample =
    "client_name,original_loan_amount,original_term,annual_rate,plan\n"
    "Dana & Lee Whitcombe,100000,360,10,B\n"
    "Dana & Lee Whitcombe,100000,360,10,S\n";

// Each year of the schedule holds the figures of the wide report's schedule row for that year,
// as the expected printer streams of the worked example print them.
TEST_F(BatchCommand, YearlyScheduleIsTheWideReportsSchedule) {
  write_file("book.csv", kWorkedExample);
  const Result r = run({"--schedule", "yearly", "--schedule-output", "years.csv", "book.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> rows = lines_of(read_file("years.csv"));
  ASSERT_EQ(rows.size(), 1u + 2 * 30);
  EXPECT_EQ(rows[0],
            "line,year,monthly_interest,monthly_principal,monthly_balance,plan_interest,"
            "plan_principal,plan_balance,plan_credit,equity_growth,interest_saved");
  const struct {
    const char* file;
    int line;
  } reports[] = {{"wide_biweekly.prn", 2}, {"wide_semimonthly.prn", 3}};
  for (const auto& report : reports) {
    SCOPED_TRACE(report.file);
    // The report's schedule rows: "  NN    " and dollar amounts, blank equity growth when none.
    std::vector<std::vector<std::string>> printed;
    // Picks the schedule rows out of the whole printed report. A line counts when it has at least
    // eight words, the first all digits and the second beginning with a dollar sign, which leaves
    // out headings and totals.
    for (std::string line : lines_of(read_file(std::string(QV_EXPECTED_DIR) + "/" + report.file))) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::vector<std::string> tokens;
      // Columns are padded with blanks, and split returns an empty piece for each extra blank, so
      // the empty ones are dropped.
      for (const std::string& t : split(line, ' '))
        if (!t.empty()) tokens.push_back(t);
      // The count is tested first, because a line with fewer than two words has no tokens[1] to
      // look at.
      if (tokens.size() < 8 || tokens[1].front() != '$') continue;
      if (tokens[0].find_first_not_of("0123456789") != std::string::npos) continue;
      // Dollar signs and thousands commas are removed so that a printed $9,974.97 can be compared
      // as text with 9974.97 in the schedule file.
      for (std::string& t : tokens)
        t.erase(std::remove_if(t.begin(), t.end(), [](char c) { return c == '$' || c == ','; }),
                t.end());
      printed.push_back(tokens);
    }
    ASSERT_EQ(printed.size(), 30u);
    for (int y = 1; y <= 30; ++y) {
      SCOPED_TRACE(y);
      const std::vector<std::string> row =
          split(rows[static_cast<std::size_t>((report.line - 2) * 30 + y)], ',');
      ASSERT_EQ(row.size(), 11u);
      const std::vector<std::string>& p = printed[static_cast<std::size_t>(y - 1)];
      EXPECT_EQ(row[0], std::to_string(report.line));
      EXPECT_EQ(row[1], p[0]);
      // Six figures stand in the same order in both, one place further on in the file because of
      // its line column. The file's plan_credit, row[8], has no counterpart in the printed row and
      // is checked separately at the end.
      for (int f = 0; f < 6; ++f) EXPECT_EQ(row[static_cast<std::size_t>(2 + f)], p[1 + f]) << f;
      // Nine words mean that the equity growth is printed. With eight it is blank, and the
      // interest saved moves up one place.
      if (p.size() == 9) {
        EXPECT_EQ(row[9], p[7]);  // equity growth
        EXPECT_EQ(row[10], p[8]);
      } else {
        ASSERT_EQ(p.size(), 8u);
        EXPECT_EQ(row[9], "0.00");  // the report leaves it blank
        EXPECT_EQ(row[10], p[7]);
      }
    }
  }
  // The half-yearly credits of year 1: 2 x 445.37 bi-weekly, 2 x 6.58 semi-monthly.
  EXPECT_EQ(split(rows[1], ',')[8], "890.74");
  EXPECT_EQ(split(rows[31], ',')[8], "13.16");
}

TEST_F(BatchCommand, MonthlyScheduleIsTheSimulationsMonths) {
  write_file("book.csv", kWorkedExample);
  const Result r = run({"--schedule", "monthly", "--schedule-output", "months.jsonl", "--format",
                        "jsonl", "--jobs", "3", "book.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> rows = lines_of(read_file("months.jsonl"));
  // JSON lines have no header, so month m of the first loan is rows[m - 1], and the second loan
  // starts at rows[360]. The schedule runs the full 360 months even though the plans are paid off
  // earlier.
  ASSERT_EQ(rows.size(), 2u * 360);
  // The worked example's months 1 and 6 on the bi-weekly plan.
  EXPECT_EQ(rows[0],
            "{\"line\":2,\"month\":1,\"monthly_interest\":833.33,\"monthly_principal\":44.24,"
            "\"monthly_balance\":99955.76,\"plan_interest\":833.33,\"plan_principal\":44.24,"
            "\"plan_balance\":99955.76,\"plan_credit\":0.00,\"equity_growth\":0.00,"
            "\"interest_saved\":0.00}");
  // In month 6 the plan receives its first credit: 99,728.98 less 445.37 is 99,283.61, the plan
  // balance expected below.
  EXPECT_NE(rows[5].find("\"month\":6,"), std::string::npos);
  EXPECT_NE(rows[5].find("\"monthly_balance\":99728.98,"), std::string::npos) << rows[5];
  EXPECT_NE(rows[5].find("\"plan_balance\":99283.61,\"plan_credit\":445.37,"), std::string::npos)
      << rows[5];
  // Paid off in month 253 bi-weekly, 252 semi-monthly.
  EXPECT_EQ(rows[251].find("\"plan_balance\":0.00,"), std::string::npos);
  EXPECT_NE(rows[252].find("\"month\":253,"), std::string::npos);
  EXPECT_NE(rows[252].find("\"plan_balance\":0.00,"), std::string::npos);
  // Month 251 of the second loan still has a balance, and the month after it has none.
  EXPECT_EQ(rows[360 + 250].find("\"plan_balance\":0.00,"), std::string::npos);
  EXPECT_NE(rows[360 + 251].find("\"plan_balance\":0.00,"), std::string::npos);
  EXPECT_EQ(rows[360].rfind("{\"line\":3,\"month\":1,", 0), 0u);
  EXPECT_NE(rows[360].find("\"plan_principal\":117.37,"), std::string::npos) << rows[360];
}

// The same loan as in the other books, written the way a spreadsheet shows it. With the option it
// must give the same saving, and without it the row is refused.
TEST_F(BatchCommand, SpreadsheetNumbersOnlyWithTheOption) {
  write_file("sheet.csv",
             "client_name,original_loan_amount,original_term,annual_rate,plan\n"
             "Doe,\"$100,000.00\",360,10.000%,B\n");
  const Result with = run({"--spreadsheet-numbers", "sheet.csv"});
  EXPECT_EQ(with.status, 0) << with.err;
  const auto rows = result_rows(with.out);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("total_interest_saved"), "75635.45");
  const Result without = run({"sheet.csv"});
  EXPECT_EQ(without.status, 1);
  // The message is about column 2, although the rate in column 4 could not be read either: the
  // first fault in the row is the one named.
  EXPECT_EQ(without.err.rfind("sheet.csv:2: column 2 (original_loan_amount): not a number", 0), 0u)
      << without.err;
}

TEST_F(BatchCommand, ExcelCsvHasAByteOrderMarkAndCrlf) {
  write_file("book.csv", kBook);
  const Result r = run({"--excel-csv", "--schedule", "yearly", "--schedule-output", "y.csv",
                        "--output", "out.csv", "book.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* file : {"out.csv", "y.csv"}) {
    SCOPED_TRACE(file);
    const std::string text = read_file(file);
    EXPECT_EQ(text.rfind("\xEF\xBB\xBF"
                         "line,",
                         0),
              0u);
    // Equal counts alone would not show that each LF has its CR. The checks for an empty line and
    // for the final CRLF are there to narrow that down.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'),
              std::count(text.begin(), text.end(), '\r'));
    EXPECT_EQ(text.find("\n\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  }
  const auto rows = result_rows(read_file("out.csv"));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].at("client_name"), "Doe, Jane");
  EXPECT_EQ(rows[1].at("total_interest_saved"), "76923.25");
  // One header and 30 years for each of two loans. lines_of cuts at LF, so the CR before it does
  // not change the count.
  EXPECT_EQ(lines_of(read_file("y.csv")).size(), 61u);
}

// Every refused row goes to the rejects file with its line, its fault and its bytes as read;
// the closing line counts each of them, however many lines a quote left open ran over.
TEST_F(BatchCommand, RejectsFileHoldsEveryRefusedRowAsRead) {
  std::string book = "client_name,original_loan_amount,original_term,annual_rate\r\n";
  book += "\"Doe, Jane,100000,360,6.5\r\n";                       // 2: a quote left open
  for (int i = 0; i < 3; ++i) book += "Good,100000,360,6.5\r\n";  // 3-5
  book += "x\",100000,360,6.5\r\n";                               // 6: its closing quote
  book += "Roe,\"1,000\",360,6.5\r\n";                            // 7: not a number
  book += "\"Two\nlines\",100000,0,6.5\n";                        // 8-9: a term of 0
  book += "Short,1\n";                                            // 10
  write_file("book.csv", book);
  // Content from an earlier run that must be gone afterwards.
  write_file("rejects.csv", "old\n");
  const Result r = run({"--rejects", "rejects.csv", "--output", "out.csv", "book.csv"});
  EXPECT_EQ(r.status, 1);
  // Messages for the single rows come first on standard error, so the text is cut at the last
  // mention of the program's name. Three equal loans at 27,242.29 make the 81,726.87.
  EXPECT_EQ(r.err.substr(r.err.rfind("quorvant-batch:")),
            "quorvant-batch: 8 rows read, 3 analysed, 5 refused; net interest saved 81726.87\n");
  EXPECT_EQ(result_rows(read_file("out.csv")).size(), 3u);
  EXPECT_EQ(read_file("rejects.csv"),
            "line,reason,record\n"
            "2,column 1 (client_name): quoted field not closed before the next row,"
            "\"\"\"Doe, Jane,100000,360,6.5\"\n"
            "6,column 1 (client_name): quote inside an unquoted field,\"x\"\",100000,360,6.5\"\n"
            "7,\"column 2 (original_loan_amount): not a number: \"\"1,000\"\" (amounts like "
            "\"\"$1,234.56\"\" and rates like \"\"6.5%\"\" read with --spreadsheet-numbers)\","
            "\"Roe,\"\"1,000\"\",360,6.5\"\n"
            "8,\"column 1 (client_name): holds a control character: \"\"Two?lines\"\"\","
            "\"\"\"Two\nlines\"\",100000,0,6.5\"\n"
            "10,2 fields where the header has 4,\"Short,1\"\n");
  // The same rows from the threads' blocks, and each record reads back as the row it was.
  EXPECT_EQ(run({"--jobs", "3", "--rejects", "r3.csv", "book.csv"}).status, 1);
  // The number of threads must not change which rows are refused, their order or the line numbers
  // given.
  EXPECT_EQ(read_file("r3.csv"), read_file("rejects.csv"));
  const std::string rejects = read_file("rejects.csv");
  CsvReader reader(rejects);
  CsvRecord record;
  std::vector<std::string> lines, raw;
  // The reader treats the header like any other record, which is why the lists below start with
  // "line" and "record".
  while (reader.next(record)) {
    ASSERT_EQ(record.fields.size(), 3u);
    lines.push_back(record.fields[0]);
    raw.push_back(record.fields[2]);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"line", "2", "6", "7", "8", "10"}));
  EXPECT_EQ(raw, (std::vector<std::string>{"record", "\"Doe, Jane,100000,360,6.5",
                                           "x\",100000,360,6.5", "Roe,\"1,000\",360,6.5",
                                           "\"Two\nlines\",100000,0,6.5", "Short,1"}));
  // The message shows the line break inside the name as "?" and so stays on one line, while the
  // rejects file keeps the real byte.
  EXPECT_NE(r.err.find("book.csv:8: column 1 (client_name): holds a control character"),
            std::string::npos);
}

// A Windows-1252 book is refused at its first bad byte, with the option that reads it.
TEST_F(BatchCommand, Windows1252IsRefusedOrReadWithTheEncoding) {
  // In Windows-1252 0xF1 is ñ and 0x80 is the euro sign, while 0x81 stands for nothing. The
  // literal is broken after \xF1 because the "a" that follows would otherwise be read as another
  // hex digit.
  write_file("ansi.csv",
             "client_name,original_loan_amount,original_term,annual_rate\n"
             "Pe\xF1"
             "a \x80,100000,360,6.5\n"
             "Undefined \x81,100000,360,6.5\n");
  const Result refused = run({"ansi.csv"});
  // Both rows hold bytes that are not UTF-8, so both are refused, but the run as a whole still
  // finishes.
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err.rfind(
                "ansi.csv:2: column 1 (client_name): not UTF-8 at character 3 (byte 0xF1); save "
                "the book as UTF-8, or read a Windows-1252 one with --encoding cp1252\n",
                0),
            0u)
      << refused.err;
  EXPECT_EQ(result_rows(refused.out).size(), 0u);
  // With the encoding given, the first row is read and only the one with the undefined byte is
  // refused. "Undefined " has ten characters, so the byte is character 11. One thread and four
  // must agree on this.
  for (const char* jobs : {"1", "4"}) {
    const Result read = run({"--encoding", "cp1252", "--jobs", jobs, "ansi.csv"});
    EXPECT_EQ(read.status, 1);
    EXPECT_EQ(read.err.rfind("ansi.csv:3: column 1 (client_name): character 11 (byte 0x81) is "
                             "no Windows-1252 character\n",
                             0),
              0u)
        << read.err;
    const auto rows = result_rows(read.out);
    ASSERT_EQ(rows.size(), 1u);
    // The output is UTF-8 whatever the input was: ñ becomes C3 B1 and the euro sign E2 82 AC.
    EXPECT_EQ(rows[0].at("client_name"),
              "Pe\xC3\xB1"
              "a \xE2\x82\xAC");
  }
}

TEST_F(BatchCommand, MessagesNameTheColumnAndTheLineEnds) {
  // This row also has only two of the ten fields, yet the message expected is the one about the
  // length of the field.
  write_file("long.csv", std::string(kAllColumns) + "\nA," + std::string(70000, '1') + "\n");
  write_file("short.csv", std::string(kAllColumns) + "\nA\n");
  // With CR alone as line end the file holds no LF, so header and loans would run together into a
  // single row. The run stops at the header with status 2 and says how to save the file. The
  // quoted variant must be recognised too, with its CR between two quotes.
  write_file("mac.csv", "client_name,original_loan_amount\rA,100000\r");
  write_file("quoted-mac.csv", "\"client_name\",\"original_loan_amount\"\r\"A\",100000\r");
  const struct {
    const char* file;
    int status;
    const char* message;
  } cases[] = {
      {"long.csv", 1, "long.csv:2: column 2 (original_loan_amount): field too long\n"},
      {"short.csv", 1, "short.csv:2: 1 field where the header has 10\n"},
      {"mac.csv", 2, "mac.csv:1: header: the lines end in CR alone; save the file with LF or CRLF"},
      {"quoted-mac.csv", 2, "quoted-mac.csv:1: header: the lines end in CR alone; save the file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Result r = run({c.file});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
  }
}

// The sheet XML of a workbook, read back with unzip.
std::string sheet_xml(const std::string& book, const std::string& part) {
  return output_of("unzip -p " + book + " " + part);
}

// The attributes and value of one cell, e.g. {"s=\"2\"", "140293.61"}; empty when absent.
std::pair<std::string, std::string> cell(const std::string& xml, const std::string& ref) {
  // The closing quote belongs to the search text, so a search for A1 does not stop at A10.
  const std::string open = "<c r=\"" + ref + "\"";
  const std::size_t at = xml.find(open);
  if (at == std::string::npos) return {};
  const std::size_t attrs_end = xml.find('>', at);
  std::string attrs = xml.substr(at + open.size(), attrs_end - at - open.size());
  // A cell without content closes itself, as in <c r="A4" s="2"/>. It has no </c> of its own, and
  // searching for one would run into a later cell. The attributes are returned with the slash
  // still at their end.
  if (!attrs.empty() && attrs.back() == '/') return {attrs, ""};
  const std::size_t end = xml.find("</c>", attrs_end);
  std::string inner = xml.substr(attrs_end + 1, end - attrs_end - 1);
  // A number is wrapped in <v> and an inline text in <is><t>. Stripping either one and cutting at
  // the next "<" leaves the bare value, with entities such as &amp; as they stand in the XML.
  for (const char* tag : {"<v>", "<is><t>"}) {
    if (inner.rfind(tag, 0) == 0) inner = inner.substr(std::strlen(tag));
  }
  inner = inner.substr(0, inner.find('<'));
  while (!attrs.empty() && attrs.front() == ' ') attrs.erase(0, 1);
  return {attrs, inner};
}

// The number format of a cell style index, through the style sheet's cellXfs and numFmts.
std::string number_format(const std::string& styles, int style) {
  // The search starts at <cellXfs because the style sheet has other <xf lists, and a cell's index
  // counts only within this one. The loop runs style + 1 times, so index 0 stops at the first
  // entry. Starting from at + 1 moves it past the entry just found.
  std::size_t at = styles.find("<cellXfs");
  for (int i = 0; i <= style && at != std::string::npos; ++i) at = styles.find("<xf ", at + 1);
  if (at == std::string::npos) return "";
  // The 10 is the length of numFmtId=" and the 12 further down that of formatCode=", so both
  // searches begin at the value itself.
  const std::size_t id_at = styles.find("numFmtId=\"", at) + 10;
  const std::string id = styles.substr(id_at, styles.find('"', id_at) - id_at);
  const std::size_t fmt = styles.find("<numFmt numFmtId=\"" + id + "\" formatCode=\"");
  // An id that the style sheet does not define is one of the formats built into spreadsheets, and
  // is returned by its number.
  if (fmt == std::string::npos) return "builtin " + id;
  const std::size_t code = styles.find("formatCode=\"", fmt) + 12;
  return styles.substr(code, styles.find('"', code) - code);
}

// A cell without a style attribute has style 0, the default. stoi stops at the closing quote.
int style_of(const std::string& attrs) {
  const std::size_t at = attrs.find("s=\"");
  return at == std::string::npos ? 0 : std::stoi(attrs.substr(at + 3));
}

TEST_F(BatchCommand, WorkbookHoldsTypedNumbersInFormattedColumns) {
  // The added loan has a term of 0 and is refused, so the sheets must hold two loans only, while
  // the status becomes 1.
  write_file("book.csv", kWorkedExample + std::string("Bad,100000,0,10,B\n"));
  const Result r = run({"--format", "xlsx", "--schedule", "yearly", "--output", "book.xlsx",
                        "--jobs", "2", "book.csv"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("book.csv:4: column 3 (original_term): a term of 0", 0), 0u) << r.err;
  ASSERT_EQ(read_file("book.xlsx").rfind("PK", 0), 0u);
  const std::string workbook = sheet_xml("book.xlsx", "xl/workbook.xml");
  EXPECT_NE(workbook.find("<sheet name=\"Results\" sheetId=\"1\""), std::string::npos);
  EXPECT_NE(workbook.find("<sheet name=\"Schedule\" sheetId=\"2\""), std::string::npos);
  const std::string results = sheet_xml("book.xlsx", "xl/worksheets/sheet1.xml");
  const std::string styles = sheet_xml("book.xlsx", "xl/styles.xml");

  // Column letters follow the output's columns: A line, B client_name, ...
  const std::vector<std::string> names =
      split(csv_header().substr(0, csv_header().size() - 1), ',');
  // Turns a column's name into its letter by its place in the CSV header, so the cases below
  // survive a change of column order. One letter reaches only to Z, hence the limit of 26 columns
  // asserted before the first use.
  const auto letter = [&](const std::string& name) {
    const auto at = std::find(names.begin(), names.end(), name);
    EXPECT_NE(at, names.end()) << name;
    return std::string(1, static_cast<char>('A' + (at - names.begin())));
  };
  ASSERT_LE(names.size(), 26u);
  EXPECT_EQ(cell(results, "A1").second, "line");
  EXPECT_NE(results.find("<pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" "
                         "state=\"frozen\"/>"),
            std::string::npos);
  // The filter covers the header and the two analysed loans, so it ends at row 3 and the refused
  // loan adds no row.
  EXPECT_NE(results.find("<autoFilter ref=\"A1:" + letter(names.back()) + "3\"/>"),
            std::string::npos);
  const struct {
    const char* column;
    int row;
    const char* value;   // as a number reads back
    const char* format;  // "": none
  } cases[] = {
      {"line", 2, "2", ""},
      {"line", 3, "3", ""},
      {"original_loan_amount", 2, "100000", "$#,##0.00"},
      {"annual_rate", 2, "0.1", "0.000%"},  // 10 %
      {"original_term", 2, "360", ""},
      {"pi_payment", 2, "877.57", "$#,##0.00"},
      {"plan_payment", 3, "478", "$#,##0.00"},  // 478.0004...: to the cent, as the CSV has it
      {"total_plan_interest", 2, "140293.61", "$#,##0.00"},
      {"total_interest_saved", 3, "76923.25", "$#,##0.00"},
      {"monthly_payoff_month", 2, "360", ""},
      {"plan_payoff_month", 2, "253", ""},
      {"net_interest_saved", 2, "74183.25", "$#,##0.00"},
      {"monthly_leftover", 2, "3.86", "$#,##0.00"},
      {"payoff_years_saved", 2, "8.9", "0.0"},
      {"payoff_years_saved", 3, "9", "0.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.column) + " " + std::to_string(c.row));
    const auto [attrs, value] = cell(results, letter(c.column) + std::to_string(c.row));
    // A cell without a type attribute is a number in this file format. A t= would mean that the
    // amount was stored as text, which a spreadsheet could not add up.
    EXPECT_EQ(attrs.find("t="), std::string::npos) << attrs;  // a number, not text
    // Compared as numbers, since the XML may write the same value in a different way from the
    // table.
    EXPECT_EQ(std::stod(value), std::stod(c.value)) << value;
    const int style = style_of(attrs);
    // Style 0 means no format of its own and is matched with the empty string in the table.
    EXPECT_EQ(style == 0 ? std::string() : number_format(styles, style), c.format);
  }
  const auto [name_attrs, name] = cell(results, "B2");
  EXPECT_NE(name_attrs.find("t=\"inlineStr\""), std::string::npos);
  EXPECT_EQ(name, "Dana &amp; Lee Whitcombe");
  EXPECT_EQ(cell(results, letter("plan") + "3").second, "S");
  EXPECT_EQ(cell(results, "A4").second, "");  // the refused row has none

  const std::string schedule = sheet_xml("book.xlsx", "xl/worksheets/sheet2.xml");
  EXPECT_EQ(cell(schedule, "B1").second, "year");
  EXPECT_EQ(cell(schedule, "A2").second, "2");
  EXPECT_EQ(std::stod(cell(schedule, "C2").second), 9974.97);  // year 1's monthly interest
  EXPECT_EQ(number_format(styles, style_of(cell(schedule, "C2").first)), "$#,##0.00");
  // Column H is plan_balance: after line and year come the three monthly figures in C to E, then
  // the plan's interest, principal and balance in F to H.
  EXPECT_EQ(std::stod(cell(schedule, "H2").second), 98530.65);
  EXPECT_EQ(cell(schedule, "A61").second, "3");
  EXPECT_EQ(cell(schedule, "B61").second, "30");
  EXPECT_EQ(cell(schedule, "A62").second, "");
  EXPECT_NE(schedule.find("<autoFilter ref=\"A1:K61\"/>"), std::string::npos);

  // To standard output the same workbook.
  const Result piped = run({"--format", "xlsx", "--quiet", "book.csv"});
  EXPECT_EQ(piped.status, 1);
  write_file("piped.xlsx", piped.out);
  // The two runs differ in schedule and thread count, yet the results sheet must be the same to
  // the byte.
  EXPECT_EQ(sheet_xml("piped.xlsx", "xl/worksheets/sheet1.xml"), results);
}

// Each option of the table, read from a command line, sets its own field; a table option without
// a row here fails the test. A choice's default word is given after another word.
TEST(BatchOptions, EachOptionReachesItsSetting) {
  // Each row gives an option's name in the table, a command line, and a test of the field it
  // should set. Some rows bring a second option along, such as --schedule-output beside
  // --schedule, because the command refuses the one without the other.
  const struct {
    const char* option;
    std::vector<const char*> args;
    bool (*set)(const BatchOptions&);
    bool is_default = false;  // the value is also the field's default
  } rows[] = {
      {"config", {"--config", "a.cfg"}, [](const BatchOptions& o) { return o.config == "a.cfg"; }},
      {"format",
       {"--format", "jsonl"},
       [](const BatchOptions& o) { return o.format == OutputFormat::JsonLines; }},
      {"format",
       {"--format", "xlsx"},
       [](const BatchOptions& o) { return o.format == OutputFormat::Xlsx; }},
      {"spreadsheet-numbers",
       {"--spreadsheet-numbers"},
       [](const BatchOptions& o) { return o.spreadsheet_numbers; }},
      {"excel-csv", {"--excel-csv"}, [](const BatchOptions& o) { return o.excel_csv; }},
      {"schedule",
       {"--schedule", "yearly", "--schedule-output", "s.csv"},
       [](const BatchOptions& o) { return o.schedule == ScheduleKind::Yearly; }},
      {"schedule",
       {"--schedule", "monthly", "--schedule-output", "s.csv"},
       [](const BatchOptions& o) { return o.schedule == ScheduleKind::Monthly; }},
      {"schedule-output",
       {"--schedule", "yearly", "--schedule-output", "s.csv"},
       [](const BatchOptions& o) { return o.schedule_output == "s.csv"; }},
      {"quiet", {"-q"}, [](const BatchOptions& o) { return o.quiet; }},
      {"output", {"--output", "o.csv"}, [](const BatchOptions& o) { return o.output == "o.csv"; }},
      {"reports", {"--reports", "r"}, [](const BatchOptions& o) { return o.reports_dir == "r"; }},
      {"report",
       {"--report", "narrow"},
       [](const BatchOptions& o) { return o.report == ReportKind::Narrow; }},
      {"report-format",
       {"--report-format", "pdf"},
       [](const BatchOptions& o) { return o.report_format == ReportFormat::Pdf; }},
      {"jobs", {"--jobs", "3"}, [](const BatchOptions& o) { return o.jobs == 3; }},
      {"strict-columns",
       {"--strict-columns"},
       [](const BatchOptions& o) { return o.strict_columns; }},
      {"totals",
       {"--totals", "t.csv"},
       [](const BatchOptions& o) { return o.totals_output == "t.csv"; }},
      {"group-by",
       {"--totals", "t.csv", "--group-by", "branch"},
       [](const BatchOptions& o) { return o.group_by == "branch"; }},
      {"rate-fraction", {"--rate-fraction"}, [](const BatchOptions& o) { return o.rate_fraction; }},
      {"truncate-names",
       {"--truncate-names"},
       [](const BatchOptions& o) { return o.truncate_names; }},
      {"encoding",
       {"--encoding", "cp1252"},
       [](const BatchOptions& o) { return o.encoding == InputEncoding::Cp1252; }},
      {"encoding",
       {"--encoding", "cp1252", "--encoding", "utf8"},
       [](const BatchOptions& o) { return o.encoding == InputEncoding::Utf8; },
       true},
      {"rejects",
       {"--rejects", "r.csv"},
       [](const BatchOptions& o) { return o.rejects_output == "r.csv"; }},
  };
  std::set<std::string> covered;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args[0]);
    // The program's name takes the first place, as in the argv of main.
    std::vector<const char*> argv{"quorvant-batch"};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    BatchOptions options;
    std::string error;
    ASSERT_TRUE(parse_options(static_cast<int>(argv.size()), argv.data(), options, error)) << error;
    EXPECT_TRUE(row.set(options));
    // The same test is put to untouched options and must fail there, or else the check above would
    // pass even if the option did nothing. The utf8 row is the exception: it asks for the default,
    // so it first sets cp1252 and shows that the later word wins.
    EXPECT_EQ(row.set(BatchOptions()), row.is_default);
    covered.insert(row.option);
  }
  // Goes through the program's own option table, so an option added there without a row above
  // fails here by name.
  for (const platform::Option<BatchOptions>& option : batch_options())
    EXPECT_TRUE(covered.count(option.definition.name)) << option.definition.name << " has no row";
}

}  // namespace
}  // namespace qv::batch
