// The server's secrets as a service gets them: the token kept in a file of the state folder,
// the certificate, key and accounts handed over as credentials, and what is said when one of
// them cannot be used.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/command_output.h"
#include "support/files.h"

namespace qv::webtest {
namespace {

namespace fs = std::filesystem;
using qv::testing::output_of;
using qv::testing::read_file;

// Runs the server binary as a child process and checks how it takes its secrets from files, the
// environment and a credentials folder. start() passes the arguments and environment, reads the
// first output line, lets a callback talk to the live server, ends it with SIGTERM and returns
// what was seen as a ServerRun. A good start is judged by status 0 and by requests made from the
// callback, a refused one by status 1 and its message on standard error. The files of a test lie
// in one temporary folder, and openssl and curl are run through the shell, so both must be
// installed.
struct ServerRun {
  std::string line;  // the first line on standard output
  // Read after the process has ended, so it is complete.
  std::string err;
  // Stays -1 if no pipe could be made, and is -1 too when a signal ended the server instead of a
  // normal exit.
  int status = -1;
};

class ServiceSecretsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char folder[] = "/tmp/qv-web-secrets-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    dir_ = folder;
    fs::copy_file(QV_SCREEN_FILE, dir_ / "QUORVANT.SCN");
  }
  void TearDown() override {
    // With an error_code, remove_all reports trouble instead of throwing, so a failed cleanup does
    // not fail the test.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // Starts the server on a free loopback port with `args` and the environment `env` (NAME=VALUE,
  // QUORVANT_WEB_TOKEN unset unless given there); once it has printed its first line, `while_up`
  // gets that line, then SIGTERM ends it.
  ServerRun start(std::vector<std::string> args, const std::vector<std::string>& env = {},
                  const std::function<void(const std::string&)>& while_up = nullptr) {
    // Port 0 lets the system pick a free port, so callers learn the address from the printed line.
    std::vector<std::string> argv_text = {QV_WEB_BINARY, "--listen", "127.0.0.1:0", "--dir",
                                          dir_.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into argv_text, which must not grow or change from here until execv has
    // used them.
    for (std::string& s : argv_text) argv.push_back(s.data());
    argv.push_back(nullptr);
    const std::string err_file = (dir_ / "stderr").string();
    int out[2];
    if (pipe(out) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
      // Standard output becomes the pipe before the original descriptors are closed; the other
      // order would lose the write end.
      dup2(out[1], STDOUT_FILENO);
      std::freopen(err_file.c_str(), "w", stderr);
      close(out[0]);
      close(out[1]);
      // Values from the tester's own environment must not decide a case. Clearing them comes
      // before putenv below, so that values given in env survive.
      unsetenv("QUORVANT_WEB_TOKEN");
      unsetenv("CREDENTIALS_DIRECTORY");
      setenv("TMPDIR", dir_.c_str(), 1);
      // putenv keeps the pointer and does not copy the text; the strings in env live until execv
      // replaces the process.
      for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
      execv(argv[0], argv.data());
      // Reached only if execv fails. _exit skips the exit handlers and the stream buffers
      // inherited from the test program, which would otherwise run and be flushed twice.
      _exit(127);
    }
    // While the parent held a write end, the read below would never see the end of the pipe from a
    // server that exits without printing.
    close(out[1]);
    ServerRun run;
    // Reading byte by byte stops right at the newline, which is not kept. A server that ends
    // without output leaves the line empty.
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') run.line.push_back(c);
    close(out[0]);
    // Without a first line the callback does not run, nor do the checks in it, so callers also
    // check the status or the line.
    if (!run.line.empty() && while_up) while_up(run.line);
    // A child that has already ended keeps its process id until waitpid, so the signal cannot
    // reach a stranger.
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    // Status 0 after SIGTERM means that the server caught the signal and exited in order; death by
    // the signal itself would give -1.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.err = read_file(err_file);
    return run;
  }

  // The certificate and key of 127.0.0.1 in `folder`, made by openssl.
  void make_certificate(const fs::path& folder) {
    // A failing ASSERT leaves just this function, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well. -nodes leaves the key without a passphrase.
    fs::create_directories(folder);
    ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -days 1 "
                           "-keyout '" +
                           (folder / "tls-key").string() + "' -out '" +
                           (folder / "tls-cert").string() + "' 2>/dev/null")
                              .c_str()),
              0);
  }

  // Passed as --dir to the servers started here; it also holds their standard error file and is
  // deleted with all its contents after the test.
  fs::path dir_;
};

// The status a request of "/?token=..." gets from the server that printed `line`.
int token_status(const std::string& line, const std::string& token) {
  const std::size_t slash = line.find('/', line.find("//") + 2);
  // Without -L curl does not follow the redirect, so a 303 is seen as such. Output that is not a
  // number gives 0, which matches no expected status.
  return std::atoi(output_of("curl -s -o /dev/null -w '%{http_code}' '" + line.substr(0, slash) +
                             "/?token=" + token + "'")
                       .c_str());
}

TEST_F(ServiceSecretsTest, TheTokenIsKeptInItsFileAcrossRestartsAndNeverPrinted) {
  const fs::path file = dir_ / "web-token";
  std::string token;
  for (int start_no = 0; start_no < 2; ++start_no) {
    SCOPED_TRACE(start_no);
    const ServerRun r = start({"--token-file", file.string()}, {}, [&](const std::string& line) {
      // Taken in the first round only, so in the second the restarted server must accept the token
      // of the first. The 32 characters leave out the newline.
      if (token.empty()) token = read_file(file).substr(0, 32);
      EXPECT_EQ(token_status(line, token), 303) << line;
      EXPECT_EQ(token_status(line, "wrong-token-0123456789"), 403) << line;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.line, r.line.substr(0, r.line.find('/', 7)) + "/?token=<the token in " +
                          file.string() + ">");
    EXPECT_EQ(read_file(file), token + "\n");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(r.err.find(token), std::string::npos) << r.err;
  }
  ASSERT_EQ(token.size(), 32u);

  // QUORVANT_WEB_TOKEN comes first; the file is neither read nor made, the token not printed.
  fs::remove(file);
  const std::string given = "given-token-0123456789";
  const ServerRun r =
      start({"--token-file", file.string()}, {"QUORVANT_WEB_TOKEN=" + given},
            [&](const std::string& line) { EXPECT_EQ(token_status(line, given), 303); });
  EXPECT_NE(r.line.find("/?token=<the token in QUORVANT_WEB_TOKEN>"), std::string::npos);
  EXPECT_EQ(r.line.find(given), std::string::npos);
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(ServiceSecretsTest, ATokenFileThatCannotServeIsRefusedByName) {
  const fs::path file = dir_ / "web-token";
  // Each case breaks one rule: the first token has a valid length of 20 but its file is open to
  // the group, the second file is private but its 5 characters are under the minimum of 16.
  const struct {
    const char* text;
    fs::perms mode;
    std::string message;
  } cases[] = {
      {"0123456789abcdef0123\n", fs::perms::owner_read | fs::perms::group_read,
       "quorvant-web: the token file " + file.string() + " can be read by others: chmod 600 it\n"},
      {"short\n", fs::perms::owner_read,
       "quorvant-web: the token file " + file.string() +
           " does not hold a token of 16 to 64 letters, digits, '_' or '-'\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The first case leaves the file without write permission, so an ordinary user could not write
    // the second text into it.
    fs::remove(file);
    // The unnamed stream closes at the end of the statement, so the text is in the file before the
    // server starts.
    std::ofstream(file) << c.text;
    fs::permissions(file, c.mode);
    const ServerRun r = start({"--token-file", file.string()});
    EXPECT_EQ(r.status, 1);
    // The refusal comes before an address is printed.
    EXPECT_EQ(r.line, "");
    EXPECT_EQ(r.err, c.message);
  }
  // A missing parent folder is reported, not created.
  const ServerRun nowhere = start({"--token-file", (dir_ / "none/web-token").string()});
  EXPECT_EQ(nowhere.status, 1);
  EXPECT_EQ(nowhere.err, "quorvant-web: cannot make the token file " +
                             (dir_ / "none/web-token").string() + ": No such file or directory\n");
}

TEST_F(ServiceSecretsTest, CertificateKeyAndAccountsComeAsCredentials) {
  const fs::path credentials = dir_ / "credentials";
  ASSERT_NO_FATAL_FAILURE(make_certificate(credentials));
  // The password goes in on standard input, so it is not among the arguments of the server binary.
  const std::string add = std::string("printf 'correct horse\\n' | ") + QV_WEB_BINARY +
                          " --add-user ann --users '" + (credentials / "users").string() + "'";
  ASSERT_EQ(std::system(add.c_str()), 0);
  const std::string handed = "CREDENTIALS_DIRECTORY=" + credentials.string();
  const ServerRun r = start({"--tls-cert", "credential:tls-cert", "--tls-key", "credential:tls-key",
                             "--users", "credential:users"},
                            {handed}, [](const std::string& line) {
                              // -k is needed because the certificate made above is signed by
                              // itself.
                              const std::string page = output_of(
                                  "curl -sk '" + line + "'");  // the login form of accounts
                              EXPECT_NE(page.find("action=\"/login\""), std::string::npos) << page;
                            });
  EXPECT_EQ(r.status, 0) << r.err;
  // rfind with position 0 can match only at the very beginning, so this tests the prefix.
  EXPECT_EQ(r.line.rfind("https://127.0.0.1:", 0), 0u) << r.line << r.err;

  // The unit puts an empty credential in place of a file that is not there.
  std::ofstream(credentials / "empty");
  // The third case relies on start() clearing CREDENTIALS_DIRECTORY. The last gets a message of
  // its own instead of "empty or missing", so the name is judged by its form.
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string message;
  } refused[] = {
      {{"--users", "credential:empty"},
       {handed},
       "the credential empty (the users file) is empty or missing: the file it is loaded from "
       "is not there"},
      {{"--tls-cert", "credential:tls-cert", "--tls-key", "credential:none"},
       {handed},
       "the credential none (the key) is empty or missing: the file it is loaded from is not "
       "there"},
      {{"--users", "credential:users"},
       {},
       "the users file is the credential users, but no credentials were handed over "
       "(CREDENTIALS_DIRECTORY is not set)"},
      {{"--users", "credential:../users"},
       {handed},
       "\"credential:../users\" does not name a "
       "credential"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.args.back());
    const ServerRun bad = start(c.args, c.env);
    EXPECT_EQ(bad.status, 1);
    // The whole output is compared, so nothing but this one line may be printed.
    EXPECT_EQ(bad.err, "quorvant-web: " + c.message + "\n");
  }
}

TEST_F(ServiceSecretsTest, ACertificateOrKeyThatCannotBeUsedIsNamedWithTheReason) {
  const fs::path tls = dir_ / "tls";
  ASSERT_NO_FATAL_FAILURE(make_certificate(tls));
  const std::string cert = (tls / "tls-cert").string(), key = (tls / "tls-key").string();
  const std::string none = (tls / "none.pem").string();
  // One of the two files is wrong in each case, and the message must blame that one. In the last
  // two both paths exist and are readable PEM files, but one is of the wrong kind for its option.
  const struct {
    std::string cert, key, message;
  } cases[] = {
      {cert, none, "cannot read the key " + none + ": No such file or directory"},
      {none, key, "cannot read the certificate " + none + ": No such file or directory"},
      {cert, tls.string(), "cannot read the key " + tls.string() + ": Is a directory"},
      {key, key, "cannot use the certificate " + key + ": not a PEM certificate chain"},
      {cert, cert, "cannot use the key " + cert + ": not a PEM private key of the certificate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const ServerRun r = start({"--tls-cert", c.cert, "--tls-key", c.key});
    EXPECT_EQ(r.status, 1);
    // Just the beginning is compared, so further detail may follow; the count of newlines below
    // holds it to a single line.
    EXPECT_EQ(r.err.rfind("quorvant-web: " + c.message, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

// ServerRun as root, --add-user leaves the users file with the owner it had, so that a service that
// read it before still reads it.
TEST_F(ServiceSecretsTest, AddUserAsRootKeepsTheFilesOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file to another user";
  const fs::path users = dir_ / "users";
  const std::string add = std::string("printf 'correct horse\\n' | ") + QV_WEB_BINARY +
                          " --add-user ann --users '" + users.string() + "' 2>&1";
  ASSERT_EQ(std::system(add.c_str()), 0);
  // The first --add-user ran as root and made the file, so the owner has to be changed before the
  // second run can show that it is kept.
  ASSERT_EQ(chown(users.c_str(), 65534, 65534), 0);
  const std::string again = std::string("printf 'battery staple\\n' | ") + QV_WEB_BINARY +
                            " --add-user bob --users '" + users.string() + "'";
  ASSERT_EQ(std::system(again.c_str()), 0);
  struct stat st {};
  ASSERT_EQ(stat(users.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  // The new entry must not widen the access either: reading and writing stay with the owner.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The newline before "bob:" means that his entry follows another line, so the file was extended
  // and not replaced by his entry alone.
  EXPECT_NE(read_file(users).find("\nbob:"), std::string::npos);
}

}  // namespace
}  // namespace qv::webtest
