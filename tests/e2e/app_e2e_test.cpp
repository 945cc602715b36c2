// The program in a pseudo-terminal: the worked loan typed with real key sequences, a missing
// screen file and the letterhead set-up.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/records.h"
#include "app/settings_file.h"
#include "e2e/worked_loan.h"
#include "support/files.h"

namespace qv::e2e {
namespace {

class AppE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "qv-e2e-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  void add_screen_file() { std::filesystem::copy_file(QV_SCREEN_FILE, folder_ / "QUORVANT.SCN"); }
  SessionOptions in_folder() {
    SessionOptions o;
    o.term = "xterm";
    o.working_dir = folder_.string();
    return o;
  }

  std::filesystem::path folder_;
};

TEST_F(AppE2eTest, WorkedLoanFromEntryToResultsAndOut) {
  add_screen_file();
  PtySession s(QV_PROGRAM_BINARY, {}, in_folder());
  ASSERT_TRUE(s.wait_for_text(22, "0.00")) << s.screen_text();
  ASSERT_TRUE(s.wait_idle()) << s.screen_text();
  EXPECT_TRUE(s.alternate_screen());

  ASSERT_TRUE(to_results(s)) << s.screen_text();
  for (const ScreenText& f : kWorkedResults)
    EXPECT_EQ(s.text_at(f.row, f.col, static_cast<int>(std::string(f.text).size())), f.text);

  s.send(kEsc);
  ASSERT_TRUE(s.wait_for_text(22, "441.44")) << s.screen_text();
  EXPECT_EQ(s.text_at(21, 49, 9), "   877.57");
  ASSERT_TRUE(s.wait_idle()) << s.screen_text();
  s.send(kEsc);
  ASSERT_TRUE(s.wait_for_text(4, "Are you sure (Y/N):")) << s.screen_text();
  s.send("y");
  const auto status = s.wait_exit();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 0);
  EXPECT_FALSE(s.alternate_screen());
}

TEST_F(AppE2eTest, MissingScreenFileIsReportedWithStatusOne) {
  PtySession s(QV_PROGRAM_BINARY, {}, in_folder());
  const auto status = s.wait_exit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 1);
  EXPECT_FALSE(s.alternate_screen());
  // Repeated on the user's own screen once the terminal is handed back, as it was written.
  EXPECT_EQ(s.row_text(3).substr(0, 29), "Error reading screen file... ") << s.screen_text();
  EXPECT_EQ(s.row_text(4), std::string(80, ' '));
  EXPECT_EQ(s.cursor().row, 5);
  EXPECT_EQ(s.cursor().col, 1);
  EXPECT_FALSE(std::filesystem::exists(folder_ / "QUORVANT.CFG"));
}

TEST_F(AppE2eTest, LetterheadSetUpSavesTheLetterheadAndEnds) {
  add_screen_file();
  PtySession s(QV_PROGRAM_BINARY, {"SETUP"}, in_folder());
  ASSERT_TRUE(s.wait_for_text("Tidewater Crest Mortgage Company")) << s.screen_text();
  ASSERT_TRUE(s.wait_idle()) << s.screen_text();
  s.send("Acme Mortgage");
  s.send(kF9);
  const auto status = s.wait_exit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 0);
  EXPECT_FALSE(s.alternate_screen());

  ASSERT_EQ(std::filesystem::file_size(folder_ / "QUORVANT.CFG"), 334u);
  SetupRecord saved = make_builtin_setup();
  ASSERT_TRUE(read_settings_file((folder_ / "QUORVANT.CFG").c_str(), saved).ok);
  EXPECT_STREQ(saved.letterhead[0], "Acme Mortgage");
}

// The shared libraries mapped into the running program, one file name each.
std::string mapped_libraries(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string all, line;
  while (std::getline(maps, line))
    if (line.find(".so") != std::string::npos) all += line.substr(line.rfind('/') + 1) + "\n";
  return all;
}

TEST_F(AppE2eTest, PrintLibrariesAreLoadedOnlyByAJobThatNeedsThem) {
  add_screen_file();
  SessionOptions o = in_folder();
  o.env["QUORVANT_PRINTER"] = "pdf:" + folder_.string() + "/";
  PtySession s(QV_PROGRAM_BINARY, {}, o);
  ASSERT_TRUE(s.wait_for_text(22, "0.00")) << s.screen_text();
  ASSERT_TRUE(s.wait_idle()) << s.screen_text();
  const std::string at_start = mapped_libraries(s.pid());
  ASSERT_NE(at_start.find("libc.so"), std::string::npos) << at_start;  // the maps were read
  EXPECT_EQ(at_start.find("libhpdf"), std::string::npos) << at_start;
  EXPECT_EQ(at_start.find("libcups"), std::string::npos) << at_start;

  ASSERT_TRUE(to_results(s)) << s.screen_text();
  s.send(kF8);
  const auto pdf_written = [&] {
    for (const auto& entry : std::filesystem::directory_iterator(folder_))
      if (entry.path().extension() == ".pdf") return true;
    return false;
  };
  ASSERT_TRUE(s.wait_until(pdf_written)) << s.screen_text();
  const std::string after = mapped_libraries(s.pid());
  EXPECT_NE(after.find("libhpdf"), std::string::npos) << after;
  EXPECT_EQ(after.find("libcups"), std::string::npos) << after;
}

TEST_F(AppE2eTest, AMissingPdfLibraryIsReportedAndTheProgramGoesOn) {
  add_screen_file();
  SessionOptions o = in_folder();
  o.env["QUORVANT_PRINTER"] = "pdf:" + folder_.string() + "/";
  o.env["QUORVANT_PDF_LIBRARY"] = "libqv-none.so";
  PtySession s(QV_PROGRAM_BINARY, {}, o);
  ASSERT_TRUE(s.wait_for_text(22, "0.00")) << s.screen_text();
  ASSERT_TRUE(s.wait_idle()) << s.screen_text();
  ASSERT_TRUE(to_results(s)) << s.screen_text();
  s.send(kF8);
  ASSERT_TRUE(s.wait_for_text(24, "Cannot print: libqv-none.so is not installed"))
      << s.screen_text();
  s.send(" ");
  ASSERT_TRUE(s.wait_for_text(13, "215,929.06")) << s.screen_text();  // the results again
  EXPECT_FALSE(std::filesystem::exists(folder_ / "QUORVANT.PRN"));
}

TEST_F(AppE2eTest, EndsOnAClearedScreenWithoutAnAlternateScreen) {
  add_screen_file();
  SessionOptions o = in_folder();
  o.term = "linux";  // the console has no screen of a program's own to leave
  PtySession s(QV_PROGRAM_BINARY, {}, o);
  ASSERT_TRUE(s.wait_for_text(22, "0.00")) << s.screen_text();
  ASSERT_TRUE(s.wait_idle()) << s.screen_text();
  EXPECT_FALSE(s.alternate_screen());
  s.send(kEsc);
  ASSERT_TRUE(s.wait_for_text(4, "Are you sure (Y/N):")) << s.screen_text();
  s.send("y");
  const auto status = s.wait_exit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 0);
  // Nothing of the entry screen or the confirmation box is left; the shell's prompt comes
  // at the top, in the terminal's own colours.
  for (int r = 1; r <= 25; ++r) EXPECT_EQ(s.row_text(r), std::string(80, ' ')) << r;
  EXPECT_EQ(s.cursor().row, 1);
  EXPECT_EQ(s.cursor().col, 1);
  for (int r : {1, 13, 25}) {
    const Cell c = s.cell(r, 40);
    EXPECT_TRUE(c.bg.is_default) << r;
    EXPECT_TRUE(c.fg.is_default) << r;
    EXPECT_FALSE(c.reverse || c.bold || c.blink) << r;
  }
}

TEST_F(AppE2eTest, CodePage437LettersAreTypedShownAndPrintedAsTheirBytes) {
  add_screen_file();
  SessionOptions o = in_folder();
  o.env["QUORVANT_PRINTER"] = "file:hand-out.prn";
  PtySession s(QV_PROGRAM_BINARY, {}, o);
  ASSERT_TRUE(s.wait_for_text(22, "0.00")) << s.screen_text();
  ASSERT_TRUE(s.wait_idle()) << s.screen_text();
  // The euro sign is not in code page 437: it is refused, the letters around it are kept.
  s.send("M\u00fcller \u20acPe\u00f1a");
  ASSERT_TRUE(s.wait_for_text(5, "M\u00fcller Pe\u00f1a")) << s.screen_text();
  EXPECT_EQ(s.text_at(5, 29, 12), "M\u00fcller Pe\u00f1a_");  // still being edited
  ASSERT_TRUE(to_results(s)) << s.screen_text();
  s.send(kF8);
  // The report is whole once its form feed is written, and done with once the program waits
  // for a key again; an Esc before would stop it.
  const auto report_text = [&] { return testing::read_file(folder_ / "hand-out.prn"); };
  ASSERT_TRUE(s.wait_until([&] { return report_text().find('\f') != std::string::npos; }, 30s))
      << s.screen_text();
  ASSERT_TRUE(s.wait_for_text(3, "Results")) << s.screen_text();
  ASSERT_TRUE(s.wait_idle()) << s.screen_text();
  s.send(kEsc);
  ASSERT_TRUE(s.wait_for_text(22, "441.44")) << s.screen_text();
  EXPECT_EQ(s.text_at(5, 29, 12), "M\u00fcller Pe\u00f1a ");
  ASSERT_TRUE(s.wait_idle()) << s.screen_text();
  s.send(kEsc);
  ASSERT_TRUE(s.wait_for_text(4, "Are you sure (Y/N):")) << s.screen_text();
  s.send("y");
  ASSERT_TRUE(s.wait_exit().has_value());

  // The report holds the PC's bytes for the letters: 81h for u with diaeresis, A4h for n with
  // tilde; nothing of the UTF-8 typed.
  const std::string report = report_text();
  EXPECT_NE(report.find("M\x81ller Pe\xA4"
                        "a"),
            std::string::npos);
  EXPECT_EQ(report.find("\xC3"), std::string::npos);
  EXPECT_EQ(report.find("\xE2\x82\xAC"), std::string::npos);
}

TEST_F(AppE2eTest, ALetterOutsideCodePage437IsTypedAsItsNearestPcLetter) {
  add_screen_file();
  PtySession s(QV_PROGRAM_BINARY, {}, in_folder());
  ASSERT_TRUE(s.wait_for_text(22, "0.00")) << s.screen_text();
  ASSERT_TRUE(s.wait_idle()) << s.screen_text();
  s.send("Jo\u00e3");  // a with tilde, as UTF-8
  ASSERT_TRUE(s.wait_for_text(5, "Joa_")) << s.screen_text();
  EXPECT_TRUE(s.wait_for_text(24, "not in the PC character set: typed as \"a\""))
      << s.screen_text();
}

TEST(AppCommandLineTest, HelpAndVersionNeedNoTerminal) {
  const struct {
    const char* arg;
    const char* shows;
  } cases[] = {{"--help", "Usage: quorvant [setup]"}, {"--version", "quorvant 1."}};
  for (const auto& c : cases) {
    const PlainRun r = run_without_terminal(QV_PROGRAM_BINARY, {c.arg});
    EXPECT_EQ(r.status.code, 0) << c.arg;
    EXPECT_EQ(r.out.rfind(c.shows, 0), 0u) << r.out;
  }
  EXPECT_NE(run_without_terminal(QV_PROGRAM_BINARY, {}).status.code, 0);
}

}  // namespace
}  // namespace qv::e2e
