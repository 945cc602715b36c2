// The Debian package made from this build, unpacked into a scratch folder: its files, its
// programs run from there, its man pages and lintian's verdict.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/records.h"
#include "app/settings_file.h"
#include "e2e/pty_session.h"
#include "e2e/worked_loan.h"
#include "packaging/command_line_checks.h"
#include "support/files.h"

namespace qv::packaging {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;

constexpr const char* kUnit = "usr/lib/systemd/system/quorvant-web.service";

fs::path make_folder(const fs::path& parent, const char* name) {
  const fs::path folder = parent / name;
  fs::create_directories(folder);
  return folder;
}

// A shell command line's result, with the command shown when it fails.
e2e::PlainRun shell(const std::string& script, const std::vector<std::string>& args = {},
                    e2e::Millis timeout = 120s) {
  std::vector<std::string> argv = {"-c", script, "sh"};
  argv.insert(argv.end(), args.begin(), args.end());
  return e2e::run_without_terminal("/bin/sh", argv, {}, timeout);
}

class PackageTest : public ::testing::Test {
 protected:
  // One package for the whole suite: made by CPack from the programs already built here, so
  // that nothing is compiled again while the tests run.
  static void SetUpTestSuite() {
    std::string pattern = (fs::temp_directory_path() / "qv-package-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    scratch_ = pattern;
    const e2e::PlainRun made = shell(
        "cpack --config \"$1/CPackConfig.cmake\" -G DEB -B \"$2/deb\" >\"$2/cpack.log\" 2>&1 && "
        "dpkg-deb -x \"$2\"/deb/*.deb \"$2/root\"",
        {QV_BUILD_DIR, scratch_.string()});
    ASSERT_EQ(made.status.code, 0) << read_file(scratch_ / "cpack.log") << made.err;
    for (const auto& entry : fs::directory_iterator(scratch_ / "deb"))
      if (entry.path().extension() == ".deb") deb_ = entry.path();
    ASSERT_FALSE(deb_.empty());
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    fs::remove_all(scratch_, ignored);
  }
  void SetUp() override {
    if (deb_.empty()) GTEST_SKIP() << "no package was made";
  }

  static fs::path root() { return scratch_ / "root"; }
  static std::string bin(const std::string& program) { return (root() / "usr/bin" / program); }

  static fs::path scratch_;
  static fs::path deb_;
};

fs::path PackageTest::scratch_;
fs::path PackageTest::deb_;

TEST_F(PackageTest, HoldsTheProgramsTheirDataAndDocumentation) {
  for (const std::string& name : program_names()) {
    SCOPED_TRACE(name);
    const fs::path program = root() / "usr/bin" / name;
    EXPECT_TRUE(fs::is_regular_file(program));
    EXPECT_NE(fs::status(program).permissions() & fs::perms::others_exec, fs::perms::none);
    EXPECT_TRUE(fs::is_regular_file(root() / "usr/share/man/man1" / (name + ".1.gz")));
  }
  // The installed screen file is the one the build compiled, and its sources come with it.
  EXPECT_EQ(read_file(root() / "usr/share/quorvant/QUORVANT.SCN"),
            read_file(fs::path(QV_BUILD_DIR) / "QUORVANT.SCN"));
  for (const auto& entry : fs::directory_iterator(fs::path(QV_SOURCE_DIR) / "screens"))
    EXPECT_EQ(read_file(root() / "usr/share/quorvant/screens" / entry.path().filename()),
              read_file(entry.path()))
        << entry.path().filename();
  EXPECT_EQ(read_file(root() / "usr/share/doc/quorvant/README.md"),
            read_file(fs::path(QV_SOURCE_DIR) / "README.md"));
  EXPECT_TRUE(fs::is_regular_file(root() / "usr/share/doc/quorvant/copyright"));
  EXPECT_TRUE(fs::is_regular_file(root() / "usr/share/doc/quorvant/changelog.gz"));
  const bool has_web = fs::exists(root() / "usr/bin/quorvant-web");
  EXPECT_EQ(fs::exists(root() / kUnit), has_web);
}

// The web front end's service: its own user made by the package, its data folder, loopback.
TEST_F(PackageTest, WebServiceRunsOnLoopbackUnderItsOwnUser) {
  if (!fs::exists(root() / "usr/bin/quorvant-web")) GTEST_SKIP() << "no web front end built";
  const std::string unit = read_file(root() / kUnit);
  for (const char* line :
       {"\nUser=quorvant\n", "\nGroup=quorvant\n", "\nStateDirectory=quorvant\n",
        "\nWorkingDirectory=/var/lib/quorvant\n",
        "\nExecStart=/usr/bin/quorvant-web --listen 127.0.0.1:8080 --dir /var/lib/quorvant "})
    EXPECT_NE(unit.find(line), std::string::npos) << line << " is not in\n" << unit;
  // systemd's own check, on a copy that starts the unpacked program.
  std::string local = unit;
  const std::string exec = "/usr/bin/quorvant-web";
  local.replace(local.find(exec), exec.size(), bin("quorvant-web"));
  std::ofstream(scratch_ / "quorvant-web.service") << local;
  const e2e::PlainRun verify =
      shell("systemd-analyze verify --man=no \"$1\" 2>&1", {(scratch_ / "quorvant-web.service")});
  EXPECT_EQ(verify.status.code, 0) << verify.out;
  EXPECT_EQ(verify.out, "");

  const e2e::PlainRun control = shell(
      "dpkg-deb -e \"$1\" \"$2/control\" && sh -n \"$2/control/postinst\" && "
      "cat \"$2/control/postinst\" && dpkg-deb -f \"$1\" Depends",
      {deb_.string(), scratch_.string()});
  ASSERT_EQ(control.status.code, 0) << control.err;
  EXPECT_TRUE(
      std::regex_search(control.out, std::regex("adduser --system [^\n]*\n?[^\n]* quorvant\n")))
      << control.out;
  EXPECT_NE(control.out.find("\nadduser"), std::string::npos) << "Depends: " << control.out;
}

TEST_F(PackageTest, DependsOnTheSharedLibrariesItLinks) {
  const e2e::PlainRun control = shell("dpkg-deb -f \"$1\" Depends", {deb_.string()});
  ASSERT_EQ(control.status.code, 0) << control.err;
  for (const char* library : {"libc6", "libstdc++6", "libncursesw6"})
    EXPECT_NE(control.out.find(library), std::string::npos) << control.out;
}

TEST_F(PackageTest, InstalledVersion) {
  const e2e::PlainRun r = e2e::run_without_terminal(bin("quorvant"), {"--version"});
  EXPECT_EQ(r.status.code, 0);
  EXPECT_EQ(r.out, std::string("quorvant ") + QV_PACKAGE_VERSION +
                       "\nCopyright 2026 quorvant developers. All rights reserved.\n");
}

// The README's batch example, its input, output and status as the README gives them.
TEST_F(PackageTest, InstalledBatchRunsTheReadmeExample) {
  std::istringstream readme(read_file(fs::path(QV_SOURCE_DIR) / "README.md"));
  std::string line, book, expected_out, expected_err;
  int expected_status = -1;
  enum { kBefore, kBook, kOutput, kStatus, kDone } at = kBefore;
  while (at != kDone && std::getline(readme, line)) {
    if (line == "    $ cat book.csv") {
      at = kBook;
    } else if (at == kBook && line == "    $ quorvant-batch book.csv") {
      at = kOutput;
    } else if (at == kOutput && line == "    $ echo $?") {
      at = kStatus;
    } else if (at == kStatus) {
      expected_status = std::stoi(line.substr(4));
      at = kDone;
    } else if (at == kBook) {
      book += line.substr(4) + "\n";
    } else if (at == kOutput) {
      // Messages on refused rows and the closing summary go to standard error.
      const bool message =
          line.rfind("    book.csv:", 0) == 0 || line.rfind("    quorvant-batch:", 0) == 0;
      (message ? expected_err : expected_out) += line.substr(4) + "\n";
    }
  }
  ASSERT_EQ(at, kDone) << "the README's batch example was not found";
  ASSERT_FALSE(expected_out.empty());

  const fs::path folder = make_folder(scratch_, "batch");
  std::ofstream(folder / "book.csv", std::ios::binary) << book;
  const e2e::PlainRun r =
      shell("cd \"$1\" && exec \"$2\" book.csv", {folder.string(), bin("quorvant-batch")});
  EXPECT_EQ(r.status.code, expected_status) << r.err;
  EXPECT_EQ(r.out, expected_out);
  EXPECT_EQ(r.err, expected_err);
}

// Esc and Y on the entry screen: the program ends with status 0.
void leave_from_entry_screen(e2e::PtySession& s) {
  s.send(e2e::kEsc);
  ASSERT_TRUE(s.wait_for_text("Are you sure (Y/N):")) << s.screen_text();
  s.send("y");
  const auto status = s.wait_exit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 0);
}

// Settings screen, a draft fee typed, saved with F9, then the program left: what lands where.
void save_a_draft_fee(e2e::PtySession& s) {
  ASSERT_TRUE(s.wait_for_text(22, "0.00")) << s.screen_text();
  ASSERT_TRUE(s.wait_idle()) << s.screen_text();
  s.send(e2e::kF2);
  ASSERT_TRUE(s.wait_for_text("Lender Settings")) << s.screen_text();
  ASSERT_TRUE(s.wait_idle()) << s.screen_text();
  s.send("7.25");
  s.send(e2e::kF9);
  ASSERT_TRUE(s.wait_for_text(22, "0.00")) << s.screen_text();
  ASSERT_TRUE(s.wait_idle()) << s.screen_text();
  ASSERT_NO_FATAL_FAILURE(leave_from_entry_screen(s));
}

void expect_saved_draft_fee(const fs::path& folder) {
  ASSERT_TRUE(fs::exists(folder / "QUORVANT.CFG"));
  EXPECT_EQ(fs::file_size(folder / "QUORVANT.CFG"), 334u);
  SetupRecord saved = make_builtin_setup();
  ASSERT_TRUE(read_settings_file((folder / "QUORVANT.CFG").c_str(), saved).ok);
  EXPECT_DOUBLE_EQ(saved.draft_fee, 7.25);
}

TEST_F(PackageTest, InstalledProgramStartsInAnEmptyFolderAndSavesThere) {
  const fs::path folder = make_folder(scratch_, "officer");
  e2e::SessionOptions options;
  options.term = "xterm";
  options.working_dir = folder.string();
  options.env["QUORVANT_DIR"] = std::nullopt;
  e2e::PtySession s(bin("quorvant"), {}, options);
  save_a_draft_fee(s);
  expect_saved_draft_fee(folder);
  // Only the settings: the screen file stays where it was installed, and nothing is written
  // beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  EXPECT_FALSE(fs::exists(root() / "usr/share/quorvant/QUORVANT.CFG"));
}

TEST_F(PackageTest, InstalledProgramKeepsItsFilesInQuorvantDir) {
  const fs::path elsewhere = make_folder(scratch_, "elsewhere");
  const fs::path data = make_folder(scratch_, "data");
  e2e::SessionOptions options;
  options.term = "xterm";
  options.working_dir = elsewhere.string();
  options.env["QUORVANT_DIR"] = data.string();
  e2e::PtySession s(bin("quorvant"), {}, options);
  save_a_draft_fee(s);
  expect_saved_draft_fee(data);
  EXPECT_TRUE(fs::is_empty(elsewhere));

  // The batch reads the same settings: 7.25 for each of the 548 bi-weekly drafts (26 a year,
  // 26 x 253 / 12 rounded down) up to the plan's payoff in month 253 of the worked loan.
  std::ofstream(scratch_ / "book.csv") << "client_name,original_loan_amount,original_term,"
                                          "annual_rate,plan\nDoe,100000,360,10,B\n";
  const e2e::PlainRun batch = shell(
      "cd \"$1\" && QUORVANT_DIR=\"$2\" exec \"$3\" \"$4\"",
      {elsewhere.string(), data.string(), bin("quorvant-batch"), (scratch_ / "book.csv").string()});
  ASSERT_EQ(batch.status.code, 0) << batch.err;
  std::istringstream rows(batch.out);
  std::string header, row, name, value;
  std::getline(rows, header);
  std::getline(rows, row);
  std::istringstream names(header), values(row);
  while (std::getline(names, name, ',') && std::getline(values, value, ','))
    if (name == "plan_draft_fees") break;
  EXPECT_EQ(name, "plan_draft_fees");
  EXPECT_EQ(value, "3973.00") << batch.out;
}

// make install's own step, with a prefix of its own under a staging folder (DESTDIR): the
// program found there starts from an empty folder as the packaged one does.
TEST_F(PackageTest, InstallsUnderAnyPrefixAndDestdir) {
  const fs::path stage = scratch_ / "stage";
  const e2e::PlainRun installed =
      shell("DESTDIR=\"$2\" cmake --install \"$1\" --prefix /opt/quorvant >/dev/null",
            {QV_BUILD_DIR, stage.string()});
  ASSERT_EQ(installed.status.code, 0) << installed.err;
  const fs::path prefix = stage / "opt/quorvant";
  for (const char* file : {"bin/quorvant", "bin/quorvant-batch", "share/quorvant/QUORVANT.SCN",
                           "share/man/man1/quorvant.1.gz", "share/doc/quorvant/README.md"})
    EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file;

  const fs::path folder = make_folder(scratch_, "staged");
  e2e::SessionOptions options;
  options.term = "xterm";
  options.working_dir = folder.string();
  e2e::PtySession s((prefix / "bin/quorvant").string(), {}, options);
  ASSERT_TRUE(s.wait_for_text(22, "0.00")) << s.screen_text();
  ASSERT_TRUE(s.wait_idle()) << s.screen_text();
  ASSERT_NO_FATAL_FAILURE(leave_from_entry_screen(s));
}

TEST_F(PackageTest, LintianFindsNoErrors) {
  const e2e::PlainRun r = shell("lintian --tag-display-limit 0 \"$1\" 2>&1", {deb_.string()}, 300s);
  std::istringstream lines(r.out);
  std::string line;
  int errors = 0;
  while (std::getline(lines, line))
    if (line.rfind("E: ", 0) == 0) ++errors;
  EXPECT_EQ(errors, 0) << r.out;
  // Lintian's own failure would otherwise read as a clean package.
  EXPECT_EQ(r.out.find("lintian: "), std::string::npos) << r.out;
  std::cout << "lintian:\n" << r.out;
}

TEST_F(PackageTest, InstalledProgramsKeepTheCommandLineStyle) {
  for (const std::string& name : program_names()) expect_command_line_style(bin(name), name);
}

TEST_F(PackageTest, ManPagesReadWithoutWarnings) {
  for (const std::string& name : program_names()) {
    SCOPED_TRACE(name);
    const fs::path page = root() / "usr/share/man/man1" / (name + ".1.gz");
    const e2e::PlainRun r = shell(
        "MANWIDTH=80 exec man --warnings -E UTF-8 -l \"$1\" 2>&1 >/dev/null", {page.string()});
    EXPECT_EQ(r.status.code, 0);
    EXPECT_EQ(r.out, "") << "man --warnings on " << page.filename();
    const e2e::PlainRun text = shell("MANWIDTH=80 exec man -E UTF-8 -l \"$1\"", {page.string()});
    EXPECT_TRUE(std::regex_search(text.out, std::regex("\nNAME\n +" + name + " +- "))) << text.out;
  }
}

}  // namespace
}  // namespace qv::packaging
