// PDF hand-outs: the chart's figures, the pages read back as the report, naming, failures.
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "analysis/balance_chart.h"
#include "analysis/engine.h"
#include "analysis/money.h"
#include "analysis/printer.h"
#include "analysis/reports.h"
#include "platform/print_dest.h"
#include "platform/shared_library.h"
#include "report_support.h"
#include "support/command_output.h"
#include "support/headless.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using platform::PrintJobInfo;
using testing::ScopedEnv;
using testing::TempDir;
using Lines = std::vector<std::string>;

std::string dollars(double value) {
  char text[40];
  return format_dollars(value, text);
}

// ---- The chart model ----

TEST(BalanceChart, PlotsTheAnalysedBalancesAndPayoffYears) {
  const struct {
    int16_t plan;
    const char* legend;
    int payoff_year;
    const char* plan_interest;
    const char* saved;
  } cases[] = {{'B', "Bi-Weekly plan", 22, "$140,293.61", "$75,635.45"},
               {'S', "Semi-Monthly plan", 21, "$139,005.81", "$76,923.25"}};
  const SetupRecord setup = testing::example_setup();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    LoanInput loan;
    PlanResults results;
    testing::analyse_example(c.plan, setup, loan, results);
    // The months in which each balance reached zero, as the simulation itself saw them.
    LoanInput again = loan;
    PlanResults unused;
    PayoffMonths payoff;
    simulate_plans(again, setup, unused, &payoff);

    const BalanceChart chart = build_balance_chart(loan, setup, results);
    EXPECT_EQ(chart.monthly.balance[0], 100000.00);
    EXPECT_EQ(chart.plan.balance[0], 100000.00);
    for (int y = 1; y <= kYears; ++y) {
      EXPECT_EQ(chart.monthly.balance[y], results.monthly_balance[y - 1]) << y;
      EXPECT_EQ(chart.plan.balance[y], results.plan_balance[y - 1]) << y;
    }
    EXPECT_EQ(chart.plan.payoff_year, (payoff.plan + 11) / 12);
    EXPECT_EQ(chart.plan.payoff_year, c.payoff_year);
    EXPECT_EQ(chart.plan.payoff_text, "Year " + std::to_string(c.payoff_year));
    // The monthly plan leaves only its rounding after month 360: the last payment settles it,
    // as the reports count it, so the client reads that this loan too is paid off.
    EXPECT_EQ(payoff.monthly, 0);
    EXPECT_NEAR(results.rounding, 3.86, 0.005);
    EXPECT_EQ(chart.monthly.payoff_year, 30);
    EXPECT_EQ(chart.monthly.payoff_text, "Year 30");

    EXPECT_EQ(chart.monthly.label, "Monthly payments");
    EXPECT_EQ(chart.plan.label, c.legend);
    EXPECT_EQ(chart.monthly.total_interest, "$215,929.06");
    EXPECT_EQ(chart.plan.total_interest, c.plan_interest);
    EXPECT_EQ(chart.saved, c.saved);
    EXPECT_NE(chart.title.find(c.plan == 'S' ? "Semi-Monthly" : "Bi-Weekly"), std::string::npos);
    EXPECT_EQ(chart.client, "Prepared for Dana & Lee Whitcombe");
    EXPECT_EQ(chart.lender, "Harbor Point Lending");
    EXPECT_EQ(chart.x_label, "Year");
    EXPECT_EQ(chart.y_label, "Loan balance");

    ASSERT_FALSE(chart.y_ticks.empty());
    EXPECT_EQ(chart.y_ticks.front().label, "$0.00");
    EXPECT_EQ(chart.y_ticks.back().label, "$100,000.00");
    for (const ChartTick& t : chart.y_ticks) EXPECT_EQ(t.label, dollars(t.value));
    ASSERT_EQ(chart.x_ticks.size(), 7u);
    EXPECT_EQ(chart.x_ticks.back().label, "30");
  }
}

TEST(BalanceChart, TheAxisHoldsEveryPointAndPayoffIsTheFirstYearAtZero) {
  const struct {
    const char* name;
    double principal;
    double payment;
    int monthly_payoff, plan_payoff;
  } cases[] = {
      // 500.00 does not cover 833.33 of interest: both balances grow for 30 years.
      {"growing", 100000.00, 500.00, 0, 0},
      // 870.00 leaves more after month 360 than one payment: the monthly plan is not paid off.
      {"short payment", 100000.00, 870.00, 0, 22},
      // More paid than was owed: the balance starts below zero and is zero after month 1.
      {"overpaid", -2500.00, 877.57, 1, 1},
      // A short loan: paid off within the years on both plans.
      {"short", 20000.00, 877.57, 3, 2},
  };
  const SetupRecord setup = testing::example_setup();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoanInput loan = make_blank_loan();
    loan.original_loan_amount = 100000.00;
    loan.principal_remaining = c.principal;
    loan.annual_rate = 10.0;
    loan.original_term = 360;
    loan.pi_payment = c.payment;
    loan.plan = 'B';
    PlanResults results;
    simulate_plans(loan, setup, results);
    const BalanceChart chart = build_balance_chart(loan, setup, results);
    EXPECT_EQ(chart.monthly.payoff_year, c.monthly_payoff);
    EXPECT_EQ(chart.plan.payoff_year, c.plan_payoff);
    for (const ChartSeries* s : {&chart.monthly, &chart.plan})
      for (double b : s->balance) {
        EXPECT_GE(b, chart.y_min);
        EXPECT_LE(b, chart.y_max);
      }
    EXPECT_EQ(chart.y_ticks.front().value, chart.y_min);
    EXPECT_EQ(chart.y_ticks.back().value, chart.y_max);
    EXPECT_GE(chart.y_ticks.size(), 3u);
    EXPECT_LE(chart.y_ticks.size(), 8u);
  }
}

// ---- Reading the PDFs back with the PDF utilities ----

using qv::testing::output_of;

std::string quoted(const fs::path& path) {
  return "'" + path.string() + "'";
}

Lines split(const std::string& text, const std::string& at) {
  Lines parts;
  std::size_t from = 0;
  for (std::size_t end; (end = text.find(at, from)) != std::string::npos; from = end + at.size())
    parts.push_back(text.substr(from, end - from));
  parts.push_back(text.substr(from));
  return parts;
}

std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

int page_count(const fs::path& pdf) {
  const std::string info = output_of("pdfinfo " + quoted(pdf) + " 2>&1");
  const std::size_t at = info.find("Pages:");
  return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + 6);
}

// "W x H" of every page.
Lines page_sizes(const fs::path& pdf) {
  Lines sizes;
  for (const std::string& line : split(output_of("pdfinfo -f 1 -l 999 " + quoted(pdf)), "\n")) {
    const std::size_t size = line.find(" size:"), pts = line.find(" pts");
    if (line.rfind("Page ", 0) != 0 || size == std::string::npos || pts == std::string::npos)
      continue;
    const std::size_t from = line.find_first_not_of(' ', size + 6);
    sizes.push_back(line.substr(from, pts - from));
  }
  return sizes;
}

// The width of one character on page 1, measured from the words' boxes; -1 when the words do
// not all share one width per character (the text is not monospaced).
double character_pitch(const fs::path& pdf) {
  const std::string boxes = output_of("pdftotext -bbox -f 1 -l 1 " + quoted(pdf) + " - 2>&1");
  double pitch = -1;
  for (std::size_t at = 0; (at = boxes.find("<word ", at)) != std::string::npos; ++at) {
    double x_min, x_max;
    if (std::sscanf(boxes.c_str() + at, "<word xMin=\"%lf\" yMin=\"%*f\" xMax=\"%lf\"", &x_min,
                    &x_max) != 2)
      return -1;
    const std::size_t from = boxes.find('>', at) + 1, end = boxes.find("</word>", from);
    std::size_t characters = 0;
    for (std::size_t i = from; i < end; ++i, ++characters)
      if (boxes[i] == '&') i = boxes.find(';', i);  // an entity stands for one character
    const double each = (x_max - x_min) / characters;
    if (pitch < 0) pitch = each;
    if (std::fabs(each - pitch) > 0.01) return -1;
  }
  return pitch;
}

// Pages `first` to `last` as text. With the measured pitch the layout mode maps every
// character to its own column; without it, it estimates columns from the gaps and widens
// runs of spaces.
std::vector<Lines> text_of_pages(const fs::path& pdf, int first, int last, double pitch) {
  char fixed[64] = "";
  if (pitch > 0) std::snprintf(fixed, sizeof fixed, " -fixed %.4f", pitch);
  const std::string text =
      output_of("pdftotext -layout" + std::string(fixed) + " -f " + std::to_string(first) + " -l " +
                std::to_string(last) + " " + quoted(pdf) + " - 2>&1");
  std::vector<Lines> pages;
  for (const std::string& page : split(text, "\f")) {
    pages.emplace_back();
    for (const std::string& line : split(page, "\n")) pages.back().push_back(rtrim(line));
  }
  pages.pop_back();  // what follows the last page's form feed
  return pages;
}

// The lines a printer would put on paper from `bytes`, its setup string left out.
Lines printed_lines(const std::string& bytes, const std::string& setup) {
  std::string text = bytes.substr(bytes.compare(0, setup.size(), setup) == 0 ? setup.size() : 0);
  if (!text.empty() && text.back() == '\f') text.pop_back();
  Lines lines = split(text, "\r\n");
  if (lines.back().empty()) lines.pop_back();
  for (std::string& l : lines) l = rtrim(l);
  return lines;
}

std::size_t least_indent(const std::vector<Lines>& pages) {
  std::size_t least = std::string::npos;
  for (const Lines& page : pages)
    for (const std::string& l : page)
      if (!l.empty()) least = std::min(least, l.find_first_not_of(' '));
  return least == std::string::npos ? 0 : least;
}

// Empty when the PDF's text pages are `expected`, else where they part.
//
// Normalisation: lines are compared right-trimmed, since trailing spaces leave no mark on a
// page. The utility counts columns from the sheet's edge and the report from its own page's,
// so both sides lose their least indent (the same shift for every line). It does not write
// the empty lines at the top and bottom of a page, so each page is stripped of those and must
// be the next run of expected lines, any empty lines between pages passed over.
std::string compare_pages(std::vector<Lines> pages, Lines expected) {
  const std::size_t page_indent = least_indent(pages), expected_indent = least_indent({expected});
  for (std::string& l : expected)
    if (!l.empty()) l.erase(0, expected_indent);
  std::size_t at = 0;
  for (std::size_t p = 0; p < pages.size(); ++p) {
    Lines& page = pages[p];
    for (std::string& l : page)
      if (!l.empty()) l.erase(0, page_indent);
    while (!page.empty() && page.back().empty()) page.pop_back();
    auto first = std::find_if(page.begin(), page.end(), [](auto& l) { return !l.empty(); });
    page.erase(page.begin(), first);
    while (at < expected.size() && expected[at].empty()) ++at;
    for (std::size_t i = 0; i < page.size(); ++i, ++at) {
      if (at >= expected.size()) return "page " + std::to_string(p + 1) + " has more lines";
      if (page[i] != expected[at])
        return "page " + std::to_string(p + 1) + " line " + std::to_string(i + 1) + ":\n  pdf  [" +
               page[i] + "]\n  want [" + expected[at] + "]";
    }
  }
  while (at < expected.size() && expected[at].empty()) ++at;
  return at == expected.size()
             ? ""
             : "missing from line " + std::to_string(at + 1) + ": [" + expected[at] + "]";
}

std::vector<fs::path> files_in(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

// Offers every byte of one job to `dest`.
bool run_job(platform::PrintDestination& dest, const PrintJobInfo& info, const std::string& bytes,
             std::string* error) {
  if (!dest.open_job(info, error)) return false;
  for (char c : bytes) dest.put_byte(static_cast<uint8_t>(c));
  return dest.close_job(error);
}

// A job of `lines` on a narrow page, without a chart.
PrintJobInfo text_job(Lines lines, const std::string& setup = "") {
  PrintJobInfo info;
  info.kind = ReportKind::Narrow;
  info.report.setup = setup;
  info.report.width = 80;
  info.report.lines = std::move(lines);
  return info;
}

// Offers the whole report of `info` to `dest`, then a form feed.
bool run_report(platform::PrintDestination& dest, const PrintJobInfo& info, std::string* error) {
  return run_job(dest, info, platform::report_stream(info.report) + "\f", error);
}

class Recording;

class PdfTest : public testing::HeadlessTest {
 protected:
  // Prints the narrow report to `printer` and stops it with Esc once 1,500 bytes have gone.
  void stop_narrow_report(Recording& printer);

  void SetUp() override {
    HeadlessTest::SetUp();
    g_setup = testing::example_setup();
    // Printable bytes in the setup strings show that they are left off the page.
    std::snprintf(g_setup.wide_printer_setup, sizeof g_setup.wide_printer_setup, "\x1b(s16.67H");
    std::snprintf(g_setup.narrow_printer_setup, sizeof g_setup.narrow_printer_setup, "\x1b&l6D");
    g_setup.wide_form_feed = g_setup.narrow_form_feed = 'y';
    // These tests read the report's own lines back; the hand-out has tests of its own.
    setenv("QUORVANT_PDF", "report", 1);
  }
  void TearDown() override {
    unsetenv("QUORVANT_PDF");
    session.end_job();
    keys.on_present = nullptr;
    HeadlessTest::TearDown();
  }

  // The results screen's sequence for one report.
  int16_t print(ReportKind kind) {
    const bool wide = kind == ReportKind::Wide;
    const int16_t result = session.print_report(kind);
    if ((wide ? g_setup.wide_form_feed : g_setup.narrow_form_feed) == 'y') session.put_byte(12);
    session.end_job();
    return result;
  }

  // Prints the report to a PDF in a new folder `name` of its own, on `paper`; the folder's
  // files afterwards, or none when the report failed.
  std::vector<fs::path> print_to_folder(ReportKind kind, const std::string& name,
                                        const char* paper = nullptr) {
    const fs::path folder = dir_.path() / name;
    fs::create_directory(folder);
    ScopedEnv printer("QUORVANT_PRINTER", ("pdf:" + folder.string() + "/").c_str());
    ScopedEnv sheet("QUORVANT_PDF_PAPER", paper);
    if (print(kind) != 0) return {};
    return files_in(folder);
  }

  std::string setup_string(ReportKind kind) {
    return kind == ReportKind::Wide ? g_setup.wide_printer_setup : g_setup.narrow_printer_setup;
  }

  TempDir dir_;
  PrintSession session;  // to the destination that QUORVANT_PRINTER names, unless a test chooses
};

TEST_F(PdfTest, ReportPagesReadBackAsTheReportTextFollowedByTheChart) {
  const struct {
    ReportKind kind;
    int16_t plan;
    const char* paper;
    const char* size;
    int columns;
  } cases[] = {
      {ReportKind::Wide, 'B', nullptr, "792 x 612", 132},
      {ReportKind::Narrow, 'B', nullptr, "612 x 792", 80},
      {ReportKind::Wide, 'S', "a4", "841.89 x 595.276", 132},
      {ReportKind::Narrow, 'S', "A4", "595.276 x 841.89", 80},
  };
  for (const auto& c : cases) {
    const bool wide = c.kind == ReportKind::Wide;
    SCOPED_TRACE(std::string(wide ? "wide " : "narrow ") + char(c.plan) + " " + c.size);
    testing::analyse_example(c.plan, g_setup, g_loan, g_results);
    const std::vector<fs::path> files =
        print_to_folder(c.kind, std::to_string(&c - cases), c.paper);
    ASSERT_EQ(files.size(), 1u);
    const fs::path& pdf = files[0];
    // Each report fits one sheet, as it fits a printer's 66-line form; the chart follows.
    ASSERT_EQ(page_count(pdf), 2);
    EXPECT_EQ(page_sizes(pdf), Lines(2, c.size));

    const double pitch = character_pitch(pdf);
    ASSERT_GT(pitch, 0) << "the report's text is not monospaced";
    EXPECT_LE(pitch * c.columns, std::stod(c.size));  // the page's width holds every column
    const Lines expected = printed_lines(report_stream(c.kind, g_loan, g_setup, g_results) + "\f",
                                         setup_string(c.kind));
    EXPECT_EQ(compare_pages(text_of_pages(pdf, 1, 1, pitch), expected), "");

    std::string chart;
    const std::vector<Lines> chart_page = text_of_pages(pdf, 2, 2, 0);
    ASSERT_EQ(chart_page.size(), 1u);
    for (const std::string& l : chart_page[0]) chart += l + "\n";
    const BalanceChart model = build_balance_chart(g_loan, g_setup, g_results);
    for (const std::string& label :
         {model.title, model.client, model.x_label, model.y_label, model.monthly.label,
          model.plan.label, model.monthly.total_interest, model.plan.total_interest,
          model.saved_label + ": " + model.saved, std::string("$100,000.00"),
          "Paid off in year " + std::to_string(model.plan.payoff_year)})
      EXPECT_NE(chart.find(label), std::string::npos) << label << " not in\n" << chart;
  }
}

TEST_F(PdfTest, ControlBytesLettersAndLongReports) {
  // A control byte leaves no mark, as on paper; code page 437's Theta is not in the font.
  Lines lines = {"one", "tw\x07o\xe9", "three"};
  Lines shown = {"one", "two?", "three"};
  for (int n = 1; n <= 150; ++n) {
    lines.push_back("line " + std::to_string(n));
    shown.push_back("line " + std::to_string(n));
  }
  // Centred on the 80 columns by the length of what was sent.
  Lines expected;
  for (std::size_t i = 0; i < lines.size(); ++i)
    expected.push_back(std::string(40 - lines[i].size() / 2, ' ') + shown[i]);
  auto dest = platform::make_pdf_destination(dir_ / "job.pdf");
  std::string error;
  ASSERT_TRUE(run_report(*dest, text_job(lines, g_setup.narrow_printer_setup), &error)) << error;

  const fs::path pdf = dir_ / "job.pdf";
  const int pages = page_count(pdf);
  ASSERT_GE(pages, 3);  // 153 lines need more than two sheets; without the analysis no chart
  const std::vector<Lines> text = text_of_pages(pdf, 1, pages, character_pitch(pdf));
  EXPECT_EQ(compare_pages(text, expected), "");
  // Every sheet but the last is full.
  for (int p = 1; p < pages - 1; ++p) EXPECT_EQ(text[p].size(), text[0].size()) << p;
  EXPECT_LE(text[pages - 1].size(), text[0].size());
}

TEST_F(PdfTest, EveryAsciiCharacterAndEveryLetterOfTheNameReadsBackAsItself) {
  // Code page 437 bytes and the letters they stand for, written here in UTF-8; a letter the
  // PDF's fonts lack shows as '?'.
  const struct {
    const char* cp437;
    const char* shown;
  } letters[] = {{"M\x81ller", "M\u00fcller"},
                 {"Pe\xa4"
                  "a",
                  "Pe\u00f1a"},
                 {"Stra\xe1"
                  "e",
                  "Stra\u00dfe"},
                 {"\x90"
                  "clair",
                  "\u00c9clair"},
                 {"\x9f"
                  "x",
                  "\u0192x"},
                 {"\xe0\xe3\xb0\xdb", "????"},
                 {"O'Brien `q` \"x\"", "O'Brien `q` \"x\""}};
  // Every printable ASCII character but the space, in three letterhead lines.
  std::string ascii;
  for (int c = 0x21; c < 0x7F; ++c) ascii.push_back(static_cast<char>(c));
  const Lines pieces = {ascii.substr(0, 40), ascii.substr(40, 40), ascii.substr(80)};
  testing::analyse_example('B', g_setup, g_loan, g_results);
  for (int i = 0; i < 3; ++i)
    std::snprintf(g_setup.letterhead[i + 1], sizeof g_setup.letterhead[i + 1], "%s",
                  pieces[i].c_str());
  for (const auto& l : letters) {
    SCOPED_TRACE(l.shown);
    std::snprintf(g_loan.client_name, sizeof g_loan.client_name, "%s", l.cp437);
    const std::vector<fs::path> files =
        print_to_folder(ReportKind::Narrow, std::to_string(&l - letters));
    ASSERT_EQ(files.size(), 1u);
    const std::string report = output_of("pdftotext -f 1 -l 1 " + quoted(files[0]) + " -");
    const std::string chart = output_of("pdftotext -f 2 -l 2 " + quoted(files[0]) + " -");
    EXPECT_NE(report.find("\n" + std::string(l.shown) + "\n"), std::string::npos) << report;
    EXPECT_NE(chart.find("Prepared for " + std::string(l.shown)), std::string::npos) << chart;
    for (const std::string& piece : pieces)
      EXPECT_NE(report.find("\n" + piece + "\n"), std::string::npos) << piece << "\n" << report;
  }
}

TEST_F(PdfTest, AMissingPrintLibraryIsTheOneLineMessage) {
  testing::analyse_example('B', g_setup, g_loan, g_results);
  const std::string folder = dir_.path().string() + "/";
  const struct {
    std::string setting;
    const char* variable;
    const char* file;
    const char* reason;
  } cases[] = {
      {"pdf:" + folder, "QUORVANT_PDF_LIBRARY", "libqv-none.so", "libqv-none.so is not installed"},
      {"cups-pdf:", "QUORVANT_PDF_LIBRARY", "libqv-none.so", "libqv-none.so is not installed"},
      {"cups-pdf:", "QUORVANT_CUPS_LIBRARY", "libqv-none.so", "libqv-none.so is not installed"},
      {"cups:", "QUORVANT_CUPS_LIBRARY", "libqv-none.so", "libqv-none.so is not installed"},
      // A library that is there but is not the one wanted.
      {"pdf:" + folder, "QUORVANT_PDF_LIBRARY", "libm.so.6", "libm.so.6 lacks HPDF_New"},
      {"cups:", "QUORVANT_CUPS_LIBRARY", "libm.so.6", "libm.so.6 lacks cupsSetServer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting + " " + c.variable + "=" + c.file);
    ScopedEnv printer("QUORVANT_PRINTER", c.setting.c_str());
    ScopedEnv override(c.variable, c.file);
    ScopedEnv server("CUPS_SERVER", "127.0.0.1:1");  // never a real queue
    platform::display() = platform::TextDisplay();
    keys.push_key(uint16_t{'k'});
    std::string message;  // row 24 as the message waits for its key
    keys.on_key = [&](uint16_t) { message = row(24); };
    EXPECT_EQ(print(ReportKind::Wide), -1);
    keys.on_key = nullptr;
    EXPECT_EQ(keys.pending(), 0u);  // the message waited for its key
    EXPECT_NE(message.find("Cannot print: "), std::string::npos) << message;
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    EXPECT_NE(message.find(". Press any key."), std::string::npos) << message;
  }
  EXPECT_TRUE(files_in(dir_.path()).empty());
}

// The library the program was built against, missing, is asked for by its Debian package; one
// that a variable names instead is named as a file.
TEST(SharedLibraryTest, AMissingLibraryNamesThePackageToInstall) {
  const struct {
    const char* variable_value;  // nullptr: the variable is unset
    const char* reason;
  } cases[] = {
      {nullptr, "install the qv-none-1 package"},
      {"", "install the qv-none-1 package"},
      {"libqv-other.so", "libqv-other.so is not installed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable_value ? c.variable_value : "unset");
    ScopedEnv variable("QUORVANT_TEST_LIBRARY", c.variable_value);
    std::string error;
    const platform::Library library =
        platform::open_library("QUORVANT_TEST_LIBRARY", "libqv-none.so.1", "qv-none-1", &error);
    EXPECT_EQ(library.handle, nullptr);
    EXPECT_EQ(error, c.reason);
  }
}

// A box on a page, in points from its top left corner, as the PDF utilities give them.
struct PageBox {
  double left, top, right, bottom;
};

// Every word of a page with its box, as pdftotext -bbox gives them.
struct PlacedWord {
  PageBox box;
  std::string text;
};

std::vector<PlacedWord> words_of_page(const fs::path& pdf, int page) {
  const std::string boxes = output_of("pdftotext -bbox -f " + std::to_string(page) + " -l " +
                                      std::to_string(page) + " " + quoted(pdf) + " - 2>&1");
  std::vector<PlacedWord> words;
  for (std::size_t at = 0; (at = boxes.find("<word ", at)) != std::string::npos; ++at) {
    PlacedWord w;
    if (std::sscanf(boxes.c_str() + at, "<word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\"",
                    &w.box.left, &w.box.top, &w.box.right, &w.box.bottom) != 4)
      break;
    const std::size_t from = boxes.find('>', at) + 1;
    w.text = boxes.substr(from, boxes.find("</word>", from) - from);
    words.push_back(w);
  }
  return words;
}

// The box around the words of `phrase` on page `page`, found with their bounding boxes;
// nullopt when the page does not hold the phrase.
std::optional<PageBox> phrase_box(const fs::path& pdf, int page, const std::string& phrase) {
  const std::vector<PlacedWord> words = words_of_page(pdf, page);
  const Lines wanted = split(phrase, " ");
  for (std::size_t i = 0; i + wanted.size() <= words.size(); ++i) {
    bool match = true;
    for (std::size_t j = 0; j < wanted.size() && match; ++j) match = words[i + j].text == wanted[j];
    if (!match) continue;
    PageBox box = words[i].box;
    for (std::size_t j = 1; j < wanted.size(); ++j) {
      box.left = std::min(box.left, words[i + j].box.left);
      box.top = std::min(box.top, words[i + j].box.top);
      box.right = std::max(box.right, words[i + j].box.right);
      box.bottom = std::max(box.bottom, words[i + j].box.bottom);
    }
    return box;
  }
  return std::nullopt;
}

// Page `page` rendered at `scale` pixels to the point: width, height and RGB bytes.
struct Picture {
  int width = 0, height = 0;
  std::string rgb;
  const unsigned char* at(int x, int y) const {
    return reinterpret_cast<const unsigned char*>(rgb.data()) + 3 * (std::size_t(y) * width + x);
  }
};

Picture render_page(const fs::path& pdf, int page, int scale) {
  const std::string ppm =
      output_of("pdftoppm -f " + std::to_string(page) + " -l " + std::to_string(page) + " -r " +
                std::to_string(72 * scale) + " " + quoted(pdf));
  Picture p;
  int max = 0, used = 0;
  if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &p.width, &p.height, &max, &used) != 3 ||
      max != 255)
    return {};
  p.rgb = ppm.substr(static_cast<std::size_t>(used) + 1);
  if (p.rgb.size() != 3 * std::size_t(p.width) * p.height) return {};
  return p;
}

// Within `box` of a page rendered at `scale`: the pixels in colour (blue, green) and in ink
// (black and dark greys).
struct Pixels {
  int coloured = 0, inked = 0;
};
Pixels pixels_in(const Picture& picture, const PageBox& box, int scale) {
  Pixels p;
  for (int y = int(box.top * scale); y < int(std::ceil(box.bottom * scale)); ++y)
    for (int x = int(box.left * scale); x < int(std::ceil(box.right * scale)); ++x) {
      const unsigned char* px = picture.at(x, y);
      const int high = std::max({px[0], px[1], px[2]}), low = std::min({px[0], px[1], px[2]});
      if (high - low > 48) ++p.coloured;
      if (high < 128) ++p.inked;
    }
  return p;
}

TEST_F(PdfTest, NoCurveRunsThroughAPayoffLabel) {
  const struct {
    ReportKind kind;
    int16_t plan;
    const char* paper;
  } cases[] = {{ReportKind::Wide, 'B', nullptr},
               {ReportKind::Narrow, 'B', nullptr},
               {ReportKind::Wide, 'S', "a4"},
               {ReportKind::Narrow, 'S', "a4"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind == ReportKind::Wide ? "wide " : "narrow ") + char(c.plan));
    testing::analyse_example(c.plan, g_setup, g_loan, g_results);
    const std::vector<fs::path> files =
        print_to_folder(c.kind, std::to_string(&c - cases), c.paper);
    ASSERT_EQ(files.size(), 1u);

    constexpr int kScale = 2;
    const Picture picture = render_page(files[0], 2, kScale);
    ASSERT_GT(picture.width, 0);
    // Both plans of the worked example are paid off: the plan in year 21 or 22, the monthly
    // payments (their rounding left for the last payment) in year 30.
    for (const int year : {c.plan == 'S' ? 21 : 22, 30}) {
      SCOPED_TRACE(year);
      const auto box = phrase_box(files[0], 2, "Paid off in year " + std::to_string(year));
      ASSERT_TRUE(box.has_value());
      // The words are drawn in ink, black and greys; a curve is blue or green. Not one
      // coloured pixel within the words' box.
      const Pixels pixels = pixels_in(picture, *box, kScale);
      EXPECT_GT(pixels.inked, 20);  // the words themselves are there
      EXPECT_EQ(pixels.coloured, 0);
    }
  }
}

// Passes a job on to a PDF destination and keeps the bytes it was offered.
class Recording : public platform::PrintDestination {
 public:
  explicit Recording(std::unique_ptr<platform::PrintDestination> inner)
      : inner_(std::move(inner)) {}
  bool open_job(const PrintJobInfo& info, std::string* error) override {
    return inner_->open_job(info, error);
  }
  uint8_t put_byte(uint8_t byte) override {
    bytes.push_back(static_cast<char>(byte));
    return inner_->put_byte(byte);
  }
  bool close_job(std::string* error) override { return inner_->close_job(error); }
  std::string bytes;

 private:
  std::unique_ptr<platform::PrintDestination> inner_;
};

void PdfTest::stop_narrow_report(Recording& printer) {
  session.use_destination(&printer);
  keys.on_present = [this, &printer, done = false]() mutable {
    if (!done && printer.bytes.size() >= 1500) keys.push_key(KEY_ESC), done = true;
  };
  EXPECT_EQ(print(ReportKind::Narrow), -1);
}

TEST_F(PdfTest, AnAbandonedReportGivesThePagesOfWhatWasSent) {
  testing::analyse_example('B', g_setup, g_loan, g_results);
  Recording printer(platform::make_pdf_destination(dir_.path().string()));
  stop_narrow_report(printer);
  const std::string full = report_stream(ReportKind::Narrow, g_loan, g_setup, g_results);
  ASSERT_LT(printer.bytes.size(), full.size());
  // Stopped within a line: the two bytes before the form feed are no line end.
  ASSERT_NE(printer.bytes.substr(printer.bytes.size() - 3, 2), "\r\n");

  const std::vector<fs::path> files = files_in(dir_.path());
  ASSERT_EQ(files.size(), 1u);
  const int pages = page_count(files[0]);
  ASSERT_EQ(pages, 2);
  EXPECT_EQ(compare_pages(text_of_pages(files[0], 1, 1, character_pitch(files[0])),
                          printed_lines(printer.bytes, setup_string(ReportKind::Narrow))),
            "");
}

TEST(PdfFiles, NamesInAFolderTellClientReportAndTime) {
  const struct {
    const char* client;
    ReportKind kind;
    const char* start;
  } cases[] = {
      {"Jane Doe", ReportKind::Wide, "Jane-Doe_wide_"},
      {"Dana & Lee Whitcombe", ReportKind::Narrow, "Dana-Lee-Whitcombe_narrow_"},
      {"../../etc/passwd", ReportKind::Wide, "etc-passwd_wide_"},
      {".hidden", ReportKind::Narrow, "hidden_narrow_"},
      {"Zo\x89 O'Brien", ReportKind::Wide, "Zo\u00eb-O-Brien_wide_"},
      {"Pe\xa4"
       "a M\x81ller \x9d",
       ReportKind::Narrow, "Pe\u00f1a-M\u00fcller_narrow_"},
      {"", ReportKind::Wide, "client_wide_"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.client);
    TempDir dir;
    auto dest = platform::make_pdf_destination(dir.path().string());
    PrintJobInfo info;
    info.kind = c.kind;
    info.client_name = c.client;
    std::string error;
    const std::time_t before = std::time(nullptr);
    info.report = text_job({"text"}).report;
    ASSERT_TRUE(run_report(*dest, info, &error)) << error;
    const std::time_t after = std::time(nullptr);

    const std::vector<fs::path> files = files_in(dir.path());
    ASSERT_EQ(files.size(), 1u);
    // The client and the report, then the time as 2026-12-22_1530-05, then the ending.
    const std::string file = files[0].filename().string();
    const std::size_t start = std::strlen(c.start);
    ASSERT_EQ(file.substr(0, start), c.start);
    std::tm stamp{};
    const char* rest = strptime(file.c_str() + start, "%Y-%m-%d_%H%M-%S", &stamp);
    ASSERT_TRUE(rest) << file;
    EXPECT_EQ(rest - file.c_str(), static_cast<long>(start + 18)) << file;
    EXPECT_STREQ(rest, ".pdf");
    stamp.tm_isdst = -1;
    const std::time_t at = std::mktime(&stamp);
    EXPECT_GE(at, before);
    EXPECT_LE(at, after);
    EXPECT_EQ(testing::read_file(files[0]).substr(0, 5), "%PDF-");
  }
}

TEST(PdfFiles, NothingIsOverwrittenAndNoHalfWrittenPdfAppears) {
  const struct {
    const char* path;
    const char* second;
    const char* third;
  } cases[] = {{"hand-out.pdf", "hand-out-2.pdf", "hand-out-3.pdf"},
               {"HAND.PDF", "HAND-2.PDF", "HAND-3.PDF"},
               {"plain", "plain-2", "plain-3"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    TempDir dir;
    {
      std::ofstream earlier(dir / c.path, std::ios::binary);
      earlier << "earlier";
    }
    auto dest = platform::make_print_destination(std::string("pdf:") + (dir / c.path), 50, nullptr);
    ASSERT_TRUE(dest);
    std::string error;
    for (int job = 0; job < 2; ++job) {
      const PrintJobInfo info = text_job({"page"});
      ASSERT_TRUE(dest->open_job(info, &error)) << error;
      for (char ch : platform::report_stream(info.report) + "\f")
        dest->put_byte(static_cast<uint8_t>(ch));
      EXPECT_EQ(files_in(dir.path()).size(), job + 2u);  // the earlier files and a hidden temp
      for (const fs::path& f : files_in(dir.path()))
        EXPECT_TRUE(f.filename() == c.path || f.filename() == c.second ||
                    f.filename().string()[0] == '.')
            << f;
      ASSERT_TRUE(dest->close_job(&error)) << error;
    }
    std::vector<fs::path> expected{dir / c.path, dir / c.second, dir / c.third};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files_in(dir.path()), expected);
    EXPECT_EQ(testing::read_file(dir / c.path), "earlier");
    EXPECT_EQ(testing::read_file(dir / c.third).substr(0, 5), "%PDF-");
  }

  // In a folder the name of the moment is taken: the job gets "-2". The names of the next
  // half minute are all taken, so that a busy machine's pause before the job still finds its
  // moment's name taken.
  TempDir dir;
  std::vector<fs::path> taken;
  for (std::time_t t = std::time(nullptr), last = t + 30; t <= last; ++t) {
    std::tm local{};
    localtime_r(&t, &local);
    char name[64];
    std::strftime(name, sizeof name, "client_narrow_%Y-%m-%d_%H%M-%S.pdf", &local);
    taken.push_back(dir.path() / name);
    std::ofstream(taken.back()) << "earlier";
  }
  auto dest = platform::make_pdf_destination(dir.path().string() + "/");
  std::string error;
  ASSERT_TRUE(run_report(*dest, text_job({"page"}), &error)) << error;
  const std::vector<fs::path> files = files_in(dir.path());
  ASSERT_EQ(files.size(), taken.size() + 1);
  std::size_t renamed = 0;
  for (const fs::path& f : files) {
    if (std::find(taken.begin(), taken.end(), f) != taken.end()) {
      EXPECT_EQ(testing::read_file(f), "earlier");
    } else {
      EXPECT_NE(f.string().find("-2.pdf"), std::string::npos) << f;
      ++renamed;
    }
  }
  EXPECT_EQ(renamed, 1u);
}

TEST(PdfFiles, AJobWithoutTextWritesNothing) {
  TempDir dir;
  auto dest = platform::make_pdf_destination(dir / "none.pdf");
  const PrintJobInfo info = text_job({"text"}, "\x1b(s16.67H");
  std::string error;
  // Nothing, a form feed alone, the setup string stopped half-way, then a form feed.
  for (const char* job : {"", "\f", "\x1b", "\x1b(s1\f"})
    ASSERT_TRUE(run_job(*dest, info, job, &error)) << error;
  EXPECT_TRUE(files_in(dir.path()).empty());
}

TEST(PdfFiles, SettingsThatNameIt) {
  std::string error;
  EXPECT_FALSE(platform::make_print_destination("pdf:", 50, &error));
  EXPECT_EQ(error, "no PDF file named");
  for (const char* setting : {"pdf:hand-out.pdf", "pdf:out/", "cups-pdf:", "cups-pdf:office"})
    EXPECT_TRUE(platform::make_print_destination(setting, 50, &error)) << setting;
}

TEST_F(PdfTest, AnUnwritablePathIsTheOneLineMessageAndNothingElse) {
  testing::analyse_example('B', g_setup, g_loan, g_results);
  // Relative paths, so that the whole reason fits the message line.
  const fs::path before = fs::current_path();
  fs::current_path(dir_.path());
  std::ofstream("file.txt") << "not a folder";
  auto failed_screen = [this](const std::string& setting) {
    ScopedEnv printer("QUORVANT_PRINTER", setting.c_str());
    platform::display() = platform::TextDisplay();
    keys.push_key(uint16_t{'k'});
    Lines rows;  // as the message waits for its key
    keys.on_key = [&](uint16_t) {
      for (int r = 1; r <= 25; ++r) rows.push_back(row(r));
    };
    EXPECT_EQ(session.print_report(ReportKind::Wide), -1);
    keys.on_key = nullptr;
    EXPECT_EQ(keys.pending(), 0u);       // the message waited for its key
    EXPECT_EQ(session.put_byte(12), 0);  // and no job is open
    session.end_job();
    return rows;
  };
  // The screen that the file destination leaves when it cannot open the same path.
  const Lines file_rows = failed_screen("file:none/x.pdf");
  const struct {
    const char* path;
    const char* reason;
  } cases[] = {{"none/x.pdf", "No such file or directory"},
               {"none/", "No such file or directory"},
               {"file.txt/x.pdf", "Not a directory"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Lines rows = failed_screen(std::string("pdf:") + c.path);
    const std::string message =
        std::string("Cannot print: ") + c.path + ": " + c.reason + ". Press any key.";
    // Centred between the frame's borders, columns 2 to 79.
    EXPECT_EQ(rtrim(rows[23]), std::string(1 + (78 - message.size()) / 2, ' ') + message);
    for (int r = 0; r < 25; ++r) {
      if (r == 23) continue;
      EXPECT_EQ(rows[r], file_rows[r]) << "row " << r + 1;
    }
    if (std::string(c.path) == "none/x.pdf") {
      EXPECT_EQ(rows[23], file_rows[23]);
    }
  }
  EXPECT_EQ(files_in("."), (std::vector<fs::path>{"./file.txt"}));
  fs::current_path(before);
}

// ---- The client hand-out ----

// A page's text with its words in reading order and single spaces, so that a phrase can be
// looked for whatever its columns.
std::string flat_text(const fs::path& pdf, int page) {
  std::string text;
  for (const std::string& word :
       split(output_of("pdftotext -f " + std::to_string(page) + " -l " + std::to_string(page) +
                       " " + quoted(pdf) + " - 2>&1"),
             "\n")) {
    if (word.empty()) continue;
    text += (text.empty() ? "" : " ") + word;
  }
  return text;
}

class HandoutPdfTest : public PdfTest {
 protected:
  void SetUp() override {
    PdfTest::SetUp();
    unsetenv("QUORVANT_PDF");
  }

  // The worked loan, or any loan typed as `loan`, analysed as the analysis key does it.
  void analyse(LoanInput loan) {
    g_loan = loan;
    g_results = PlanResults{};
    for (int press = 0; press < 3; ++press)
      if (analysis_step(g_loan, g_setup, g_results) == AnalysisStep::Analysed) return;
    ADD_FAILURE() << "the loan was not analysed";
  }

  static LoanInput loan_of(double amount, int16_t term, double rate, double additional = 0) {
    LoanInput loan = make_blank_loan();
    std::snprintf(loan.client_name, sizeof loan.client_name, "%s", "Dana & Lee Whitcombe");
    loan.original_loan_amount = amount;
    loan.original_term = term;
    loan.annual_rate = rate;
    loan.additional_principal = additional;
    loan.plan = 'B';
    return loan;
  }

  fs::path handout(ReportKind kind, const std::string& name) {
    ScopedEnv officer("QUORVANT_OFFICER", "Ann Lee, (541) 555-0100");
    ScopedEnv day("SOURCE_DATE_EPOCH", "1798200000");  // December 25, 2026
    const std::vector<fs::path> files = print_to_folder(kind, name);
    EXPECT_EQ(files.size(), 1u);
    return files.empty() ? fs::path() : files[0];
  }
};

// Figures from a month-by-month simulation of the worked loan done apart from the program, as
// tests/analysis/expected/derive_expected.py does it: the Bi-Weekly plan is paid off in month
// 253 (548 drafts at 2.65), 187 with 100.00 of additional principal (405 drafts), against month
// 360 for the monthly payments; without additional principal the plan saves 75,635.45.
TEST_F(HandoutPdfTest, TheFirstPageSaysWhatThePlanSavesAfterItsFees) {
  const struct {
    double additional;
    Lines phrases;
  } cases[] = {
      {0,
       {"Bi-Weekly Mortgage Payment Plan", "Summary of Benefits", "Harbor Point Lending",
        "Prepared for Dana & Lee Whitcombe", "December 25, 2026",
        "Prepared by Ann Lee, (541) 555-0100", "Debt-free 8 years 11 months sooner",
        "Interest saved $75,635.45", "(548 drafts at $2.65) $1,452.20",
        "Net saving after fees $74,183.25", "Paid off in 30 years 21 years 1 month",
        "Page 1 of 3"}},
      {100,
       {"Debt-free 14 years 5 months sooner", "Interest saved $118,208.44",
        "(405 drafts at $2.65) $1,073.25", "Net saving after fees $117,135.19",
        "$75,635.45 comes from the plan itself and $42,572.99 from the additional principal"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.additional);
    analyse(loan_of(100000, 360, 10, c.additional));
    const fs::path pdf = handout(ReportKind::Wide, std::to_string(&c - cases));
    const std::string page = flat_text(pdf, 1);
    for (const std::string& phrase : c.phrases)
      EXPECT_NE(page.find(phrase), std::string::npos) << phrase << " not in\n" << page;
  }
}

TEST_F(HandoutPdfTest, TheScheduleReadsBackInOrderOnNumberedPages) {
  for (const ReportKind kind : {ReportKind::Wide, ReportKind::Narrow}) {
    const bool wide = kind == ReportKind::Wide;
    SCOPED_TRACE(wide ? "wide" : "narrow");
    testing::analyse_example('S', g_setup, g_loan, g_results);
    const fs::path pdf = handout(kind, wide ? "wide" : "narrow");
    const int pages = page_count(pdf);
    ASSERT_GE(pages, 2);
    std::string text;
    for (int p = 1; p <= pages; ++p) {
      const std::string page = flat_text(pdf, p);
      const std::string number = "Page " + std::to_string(p) + " of " + std::to_string(pages);
      EXPECT_NE(page.find(number), std::string::npos) << page;
      EXPECT_NE(page.find("This analysis is based on information supplied by the client."),
                std::string::npos);
      if (p > 1) text += page + " ";
    }
    // Each year's figures in the report's order, the years in order.
    std::size_t at = 0;
    const PlanResults& r = g_results;
    for (int y = 0; y < kYears; ++y) {
      std::vector<double> figures;
      if (wide)
        figures = {r.monthly_interest[y], r.monthly_principal[y], r.monthly_balance[y],
                   r.plan_interest[y],    r.plan_principal[y],    r.plan_balance[y]};
      else
        figures = {r.monthly_balance[y], r.plan_balance[y]};
      if (r.equity_growth[y] > 0) figures.push_back(r.equity_growth[y]);
      figures.push_back(r.interest_saved[y]);
      std::string row = std::to_string(y + 1);
      for (double f : figures) row += " " + dollars(f);
      const std::size_t found = text.find(" " + row + " ", at);
      ASSERT_NE(found, std::string::npos) << "year " << y + 1 << ": " << row;
      at = found + row.size();
    }
    EXPECT_NE(text.find("Total", at), std::string::npos);
    EXPECT_NE(text.find(dollars(g_loan.total_interest_saved), at), std::string::npos);
  }
}

TEST_F(HandoutPdfTest, NoFigureRunsIntoItsNeighbourWhateverItsSize) {
  analyse(loan_of(9999999.99, 360, 18.5));
  for (const ReportKind kind : {ReportKind::Wide, ReportKind::Narrow}) {
    const fs::path pdf = handout(kind, kind == ReportKind::Wide ? "wide" : "narrow");
    const int pages = page_count(pdf);
    ASSERT_GE(pages, 2);
    for (int p = 1; p <= pages; ++p) {
      const std::vector<PlacedWord> words = words_of_page(pdf, p);
      ASSERT_FALSE(words.empty());
      for (std::size_t i = 0; i < words.size(); ++i)
        for (std::size_t j = i + 1; j < words.size(); ++j) {
          const PageBox& a = words[i].box;
          const PageBox& b = words[j].box;
          const bool overlap =
              a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
          EXPECT_FALSE(overlap) << "page " << p << ": " << words[i].text << " / " << words[j].text;
        }
    }
  }
}

TEST_F(HandoutPdfTest, NoCurveOrLeaderRunsThroughAPayoffLabel) {
  const struct {
    const char* name;
    LoanInput loan;
  } cases[] = {
      {"30 years", loan_of(100000, 360, 10)},
      {"15 years", loan_of(200000, 180, 6)},
      // Paid off in years 3 and 2: the two labels sit close together.
      {"a year apart",
       [] {
         LoanInput l = loan_of(100000, 360, 10);
         l.principal_remaining = 20000;
         l.pi_payment = 877.57;
         return l;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    analyse(c.loan);
    const BalanceChart chart = build_balance_chart(g_loan, g_setup, g_results);
    const fs::path pdf = handout(ReportKind::Narrow, std::to_string(&c - cases));
    constexpr int kScale = 2;
    const Picture picture = render_page(pdf, 1, kScale);
    ASSERT_GT(picture.width, 0);
    for (const int year : {chart.plan.payoff_year, chart.monthly.payoff_year}) {
      SCOPED_TRACE(year);
      const auto box = phrase_box(pdf, 1, "Paid off in year " + std::to_string(year));
      ASSERT_TRUE(box.has_value());
      // The words are in ink; a curve or a leader is blue or green.
      const Pixels pixels = pixels_in(picture, *box, kScale);
      EXPECT_GT(pixels.inked, 20);
      EXPECT_EQ(pixels.coloured, 0);
    }
  }
}

TEST_F(HandoutPdfTest, AStoppedReportMakesNoHandout) {
  testing::analyse_example('B', g_setup, g_loan, g_results);
  Recording printer(platform::make_pdf_destination(dir_.path().string()));
  stop_narrow_report(printer);
  EXPECT_TRUE(files_in(dir_.path()).empty());
}

}  // namespace
}  // namespace qv
