// The Debian package made from this build, unpacked into a scratch folder: its files, its
// programs run from there, its man pages and lintian's verdict.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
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

// A program's man page in the package: the web front end, a service, in section 8.
fs::path man_page(const std::string& program) {
  const std::string section = program == "quorvant-web" ? "8" : "1";
  return "usr/share/man/man" + section + "/" + program + "." + section + ".gz";
}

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
    EXPECT_TRUE(fs::is_regular_file(root() / man_page(name)));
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

  // systemd's own rating of its hardening, from 0 (safe) to 10 (exposed).
  const e2e::PlainRun security = shell(
      "command -v systemd-analyze >/dev/null || exit 77; "
      "systemd-analyze security --offline=yes --no-pager \"$1\" 2>&1",
      {(scratch_ / "quorvant-web.service")});
  if (security.status.code == 77) {
    std::cout << "systemd-analyze is not installed: the hardening is not rated\n";
  } else {
    std::smatch rating;
    ASSERT_TRUE(std::regex_search(security.out, rating,
                                  std::regex("Overall exposure level for [^:]+: ([0-9.]+)")))
        << security.out;
    std::cout << "systemd-analyze security: " << rating[1] << "\n";
    EXPECT_LE(std::stod(rating[1]), 2.5) << security.out;
  }
  for (const char* line :
       {"\nRestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX\n",
        "\nSystemCallFilter=@system-service\n", "\nSystemCallArchitectures=native\n",
        "\nProtectKernelModules=yes\n", "\nProtectKernelLogs=yes\n", "\nProtectClock=yes\n",
        "\nLockPersonality=yes\n", "\nRestrictNamespaces=yes\n", "\nMemoryDenyWriteExecute=yes\n",
        "\nLimitNOFILE=65536\n", "\nLoadCredential=tls-key:quorvant-web.tls-key\n",
        "\nRestartPreventExitStatus=1 2\n",
        " --token-file /var/lib/quorvant/web-token $QUORVANT_WEB_OPTIONS\n"})
    EXPECT_NE(unit.find(line), std::string::npos) << line << " is not in\n" << unit;

  const e2e::PlainRun control = shell(
      "dpkg-deb -e \"$1\" \"$2/control\" && sh -n \"$2/control/postinst\" && "
      "cat \"$2/control/postinst\" && dpkg-deb -f \"$1\" Depends",
      {deb_.string(), scratch_.string()});
  ASSERT_EQ(control.status.code, 0) << control.err;
  EXPECT_TRUE(
      std::regex_search(control.out, std::regex("adduser --system [^\n]*\n?[^\n]* quorvant\n")))
      << control.out;
  EXPECT_NE(control.out.find(", adduser"), std::string::npos) << "Depends: " << control.out;
}

// The PDF library, opened only when a report is a PDF, is a dependency all the same; the print
// server's library is recommended.
TEST_F(PackageTest, DependsOnThePdfLibraryAndRecommendsThePrintServers) {
  const e2e::PlainRun depends = shell("dpkg-deb -f \"$1\" Depends", {deb_.string()});
  const e2e::PlainRun recommends = shell("dpkg-deb -f \"$1\" Recommends", {deb_.string()});
  EXPECT_TRUE(std::regex_search(depends.out, std::regex("(^|, )libhpdf-[0-9.]+(,|\n)")))
      << depends.out;
  EXPECT_EQ(recommends.out, "libcups2\n");
  const e2e::PlainRun conffiles =
      shell("dpkg-deb --ctrl-tarfile \"$1\" | tar -xO ./conffiles", {deb_.string()});
  EXPECT_NE(conffiles.out.find("/etc/default/quorvant-web\n"), std::string::npos) << conffiles.out;
  EXPECT_TRUE(fs::is_regular_file(root() / "etc/default/quorvant-web"));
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

// Started in a folder of no settings, without QUORVANT_DIR: the first save goes to the officer's
// own settings folder, ~/.config/quorvant/.
TEST_F(PackageTest, InstalledProgramStartsInAnEmptyFolderAndSavesInTheUsersFolder) {
  const fs::path folder = make_folder(scratch_, "officer");
  e2e::SessionOptions options;
  options.term = "xterm";
  options.working_dir = folder.string();
  options.env["QUORVANT_DIR"] = std::nullopt;
  options.env["HOME"] = folder.string();
  options.env["XDG_CONFIG_HOME"] = std::nullopt;
  e2e::PtySession s(bin("quorvant"), {}, options);
  save_a_draft_fee(s);
  expect_saved_draft_fee(folder / ".config/quorvant");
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
  options.env["HOME"] = elsewhere.string();
  options.env["XDG_CONFIG_HOME"] = std::nullopt;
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

TEST_F(PackageTest, LintianFindsNoErrorsOrWarnings) {
  const e2e::PlainRun r = shell("lintian --tag-display-limit 0 \"$1\" 2>&1", {deb_.string()}, 300s);
  std::istringstream lines(r.out);
  std::string line;
  int errors = 0;
  while (std::getline(lines, line))
    if (line.rfind("E: ", 0) == 0 || line.rfind("W: ", 0) == 0) ++errors;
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
    const fs::path page = root() / man_page(name);
    const e2e::PlainRun r = shell(
        "MANWIDTH=80 exec man --warnings -E UTF-8 -l \"$1\" 2>&1 >/dev/null", {page.string()});
    EXPECT_EQ(r.status.code, 0);
    EXPECT_EQ(r.out, "") << "man --warnings on " << page.filename();
    const e2e::PlainRun text = shell("MANWIDTH=80 exec man -E UTF-8 -l \"$1\"", {page.string()});
    EXPECT_TRUE(std::regex_search(text.out, std::regex("\nNAME\n +" + name + " +- "))) << text.out;
  }
}

// ---- The package installed as an administrator installs it: into a fresh, minimal Debian 12
// root, with apt, then removed and purged.

// A minimal Debian 12 root made by debootstrap once and kept as a tar file in the build folder,
// unpacked afresh for each run; empty with the reason when this machine cannot make one.
std::string unpack_debian_root(const fs::path& into, std::string* why) {
  if (geteuid() != 0) return *why = "installing into a Debian root needs root (chroot)", "";
  const fs::path cache = fs::path(QV_BUILD_DIR) / "packaging-root" / "bookworm-minbase.tar";
  if (!fs::exists(cache)) {
    const e2e::PlainRun made = shell(
        "command -v debootstrap >/dev/null || { echo 'debootstrap is not installed'; exit 77; }\n"
        "mkdir -p \"$1\" && rm -rf \"$1/root\" && "
        "debootstrap --variant=minbase bookworm \"$1/root\" \"${QV_DEBIAN_MIRROR:-"
        "http://deb.debian.org/debian}\" >\"$1/debootstrap.log\" 2>&1 || "
        "{ tail -n 5 \"$1/debootstrap.log\"; exit 77; }\n"
        "rm -f \"$1\"/root/var/cache/apt/archives/*.deb && "
        "tar -C \"$1/root\" -cf \"$1/part.tar\" . && mv \"$1/part.tar\" \"$2\" && "
        "rm -rf \"$1/root\"",
        {cache.parent_path().string(), cache.string()}, 600s);
    if (made.status.code != 0)
      return *why = "cannot make a Debian 12 root with debootstrap: " + made.out + made.err, "";
  }
  const e2e::PlainRun unpacked =
      shell("mkdir -p \"$2\" && tar -C \"$2\" -xf \"$1\" && cp /etc/resolv.conf \"$2/etc/\"",
            {cache.string(), into.string()});
  if (unpacked.status.code != 0) return *why = "cannot unpack " + cache.string(), "";
  return into.string();
}

// The start of a shell command that runs the rest with the root `root` (a shell word) given a
// /proc of its own, as an installed system has (the programs find their files from
// /proc/self/exe), in a mount namespace of its own: the mount ends with the command, whatever
// becomes of the test.
std::string with_proc(const std::string& root) {
  return "unshare --mount --propagation private /bin/sh -c 'mount -t proc proc \"$0/proc\" && "
         "exec \"$@\"' " +
         root;
}

// `script` run by sh inside the root `root`, as root; output and errors together.
e2e::PlainRun in_root(const std::string& root, const std::string& script,
                      e2e::Millis timeout = 300s) {
  return shell("exec " + with_proc("\"$1\"") +
                   " chroot \"$1\" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin "
                   "DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8 /bin/sh -c \"$2\" 2>&1",
               {root, script}, timeout);
}

// The program in the root as the user officer from an empty home, on a terminal.
std::unique_ptr<e2e::PtySession> officer_session(const std::string& root,
                                                 const std::string& printer) {
  e2e::SessionOptions options;
  options.term = "xterm";
  return std::make_unique<e2e::PtySession>(
      "/usr/bin/unshare",
      std::vector<std::string>{"--mount", "--propagation", "private", "/bin/sh", "-c",
                               "mount -t proc proc \"$0/proc\" && exec chroot \"$@\"", root,
                               "--userspec=officer:officer", root, "/usr/bin/env", "-i",
                               "HOME=/home/officer", "TERM=xterm", "LC_ALL=C.UTF-8",
                               "PATH=/usr/bin:/bin", "QUORVANT_PRINTER=" + printer, "/bin/sh", "-c",
                               "cd && exec quorvant"},
      options);
}

TEST_F(PackageTest, InstallsIntoAFreshDebianRootPrintsAndPurgesWithoutATrace) {
  std::string why;
  const std::string root = unpack_debian_root(scratch_ / "debian", &why);
  if (root.empty()) GTEST_SKIP() << why;
  fs::copy_file(deb_, fs::path(root) / "tmp/quorvant.deb");

  // apt as an administrator runs it: the dependencies, not the recommended print server. Lists
  // kept from an older root may name packages the mirror has replaced: then fresh ones.
  const e2e::PlainRun installed = in_root(
      root,
      "apt-get install -y -q --no-install-recommends /tmp/quorvant.deb || "
      "{ apt-get update -q && apt-get install -y -q --no-install-recommends /tmp/quorvant.deb; }");
  ASSERT_EQ(installed.status.code, 0) << installed.out;
  EXPECT_EQ(installed.out.find("arning"), std::string::npos) << installed.out;
  EXPECT_NE(in_root(root, "dpkg-query -W -f '${db:Status-Status}' libcups2 2>/dev/null").out,
            "installed");
  EXPECT_EQ(in_root(root, "dpkg-query -W -f '${db:Status-Status}' libhpdf-2.3.0").out, "installed");
  EXPECT_EQ(in_root(root, "getent passwd quorvant | cut -d: -f6,7").out,
            "/var/lib/quorvant:/usr/sbin/nologin\n");
  EXPECT_EQ(in_root(root, "stat -c '%U:%G %a' /var/lib/quorvant").out, "quorvant:quorvant 750\n");
  EXPECT_NE(in_root(root, "dpkg-query -W -f '${Conffiles}' quorvant")
                .out.find("/etc/default/quorvant-web "),
            std::string::npos);

  // --add-user as root: the users file goes to the service's user, who must read it.
  const e2e::PlainRun added = in_root(
      root,
      "printf 'correct horse\\n' | quorvant-web --add-user ann --users /var/lib/quorvant/users"
      " && stat -c '%U:%G %a' /var/lib/quorvant/users");
  EXPECT_EQ(added.out,
            "quorvant-web: /var/lib/quorvant/users belongs to quorvant, the service's user\n"
            "quorvant:quorvant 600\n");

  // An officer with an empty home and nothing else installed: the worked loan's report as a PDF.
  ASSERT_EQ(in_root(root,
                    "useradd -M -s /bin/sh officer && mkdir -m 0700 /home/officer && "
                    "chown officer:officer /home/officer")
                .status.code,
            0);
  const fs::path home = fs::path(root) / "home/officer";
  {
    auto s = officer_session(root, "pdf:/home/officer/");
    ASSERT_TRUE(s->wait_for_text(22, "0.00")) << s->screen_text();
    ASSERT_TRUE(s->wait_idle()) << s->screen_text();
    ASSERT_TRUE(e2e::to_results(*s)) << s->screen_text();
    s->send(e2e::kF8);
    const auto pdf_written = [&] {
      for (const auto& entry : fs::directory_iterator(home))
        if (entry.path().extension() == ".pdf") return true;
      return false;
    };
    ASSERT_TRUE(s->wait_until(pdf_written)) << s->screen_text();
    ASSERT_TRUE(s->wait_idle()) << s->screen_text();
  }
  std::vector<fs::path> made;
  for (const auto& entry : fs::directory_iterator(home)) made.push_back(entry.path());
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(read_file(made[0]).rfind("%PDF-", 0), 0u);
  const e2e::PlainRun text = shell("pdftotext -f 1 -l 1 \"$1\" -", {made[0].string()});
  EXPECT_NE(text.out.find("215,929.06"), std::string::npos) << text.out;  // the interest saved

  // A print queue without the recommended library: the message names the package to install.
  {
    auto s = officer_session(root, "cups:office");
    ASSERT_TRUE(s->wait_for_text(22, "0.00")) << s->screen_text();
    ASSERT_TRUE(s->wait_idle()) << s->screen_text();
    ASSERT_TRUE(e2e::to_results(*s)) << s->screen_text();
    s->send(e2e::kF8);
    EXPECT_TRUE(s->wait_for_text(24, "Cannot print: install the libcups2 package."))
        << s->screen_text();
  }

  // The administrator enables the service (what systemctl enable makes), the package goes.
  ASSERT_EQ(in_root(root,
                    "mkdir -p /etc/systemd/system/multi-user.target.wants && ln -s "
                    "/usr/lib/systemd/system/quorvant-web.service "
                    "/etc/systemd/system/multi-user.target.wants/")
                .status.code,
            0);
  const e2e::PlainRun removed = in_root(root, "apt-get remove -y -q quorvant");
  ASSERT_EQ(removed.status.code, 0) << removed.out;
  EXPECT_FALSE(fs::exists(fs::path(root) / "usr/bin/quorvant"));
  EXPECT_TRUE(fs::exists(fs::path(root) / "etc/default/quorvant-web"));  // kept until a purge
  const e2e::PlainRun purged = in_root(root, "dpkg --purge quorvant && rm /tmp/quorvant.deb");
  ASSERT_EQ(purged.status.code, 0) << purged.out;
  EXPECT_EQ(purged.out.find("arning"), std::string::npos) << purged.out;
  const e2e::PlainRun left = in_root(
      root,
      "find / -xdev -path /proc -prune -o -path /var/log -prune -o -name '*quorvant*' -print; "
      "find /etc/systemd -xtype l; getent passwd quorvant; getent group quorvant; true");
  EXPECT_EQ(left.out, "") << "left behind by the purge";
}

}  // namespace
}  // namespace qv::packaging
