// Faults the web server survives: a crashing program, SIGTERM, no screen file, many sessions,
// a client that never reads; and officer accounts.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/command_output.h"
#include "support/scoped_env.h"
#include "support/web_server_process.h"
#include "support/web_session_client.h"

namespace qv::webtest {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using std::chrono::steady_clock;

// The live (not yet reaped) session programs of the server.
std::vector<pid_t> programs_of(pid_t server) {
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    // pid (comm) state ppid ...
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == server && state != 'Z' && line.find("(quorvant)") != std::string::npos)
      out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

template <class F>
bool eventually(F f, seconds limit = seconds(30)) {
  const auto deadline = steady_clock::now() + limit;
  while (!f()) {
    if (steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

long rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  long value = -1;
  while (in >> key) {
    if (key == "VmRSS:") {
      in >> value;
      return value;
    }
    std::getline(in, key);
  }
  return value;
}

std::vector<std::string> pdfs_under(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it);
       it.increment(ec))
    if (it->path().extension() == ".pdf") out.push_back(it->path().string());
  return out;
}

std::string origin(const WebServer& s) {
  return "http://" + s.host();
}

TEST(WebFaults, AProgramThatCrashesEndsOnlyItsOwnSession) {
  WebServer server;
  ASSERT_TRUE(server.started());
  const std::string id = server.login();
  Client victim(server, id, origin(server));
  Client other(server, id, origin(server));
  ASSERT_TRUE(victim.wait_for_screen("Esc"));
  ASSERT_TRUE(other.wait_for_screen("Esc"));
  std::vector<pid_t> programs;
  ASSERT_TRUE(eventually([&] { return (programs = programs_of(server.pid())).size() == 2; }));
  // The newest program is the second session's; crash the first one.
  std::sort(programs.begin(), programs.end());
  ASSERT_EQ(kill(programs[0], SIGSEGV), 0);
  EXPECT_TRUE(victim.wait_for_note("\"end\"").has_value());
  EXPECT_GT(victim.wait_for_close(), -1);
  // The other session goes on as if nothing happened.
  ASSERT_TRUE(other.type("Still here"));
  EXPECT_TRUE(other.wait_for_text(5, "Still here"));
  EXPECT_TRUE(eventually([&] { return programs_of(server.pid()).size() == 1; }));
}

TEST(WebFaults, SigtermEndsEveryProgramRemovesThePdfsAndExitsZero) {
  WebServer server;
  ASSERT_TRUE(server.started());
  const std::string id = server.login();
  Client printing(server, id, origin(server));
  Client idle(server, id, origin(server));
  ASSERT_TRUE(to_worked_results(printing));
  printing.send_keys({keys::kF8});
  ASSERT_TRUE(printing.wait_for_note("\"pdf\"").has_value());
  ASSERT_FALSE(pdfs_under(server.runtime()).empty());
  ASSERT_TRUE(idle.wait_for_screen("Esc"));
  const std::vector<pid_t> programs = programs_of(server.pid());
  EXPECT_EQ(programs.size(), 2u);
  EXPECT_EQ(server.stop(), 0);
  for (pid_t p : programs) EXPECT_NE(kill(p, 0), 0) << p << " still runs";
  EXPECT_TRUE(pdfs_under(server.runtime()).empty());
  EXPECT_TRUE(fs::is_empty(server.runtime()));  // its own folder of sessions went too
}

TEST(WebFaults, WithoutTheScreenFileThePageShowsTheProgramsMessage) {
  WebServer server({}, false);
  ASSERT_TRUE(server.started());
  Client c(server, server.login(), origin(server));
  ASSERT_TRUE(c.open());
  EXPECT_TRUE(c.wait_for_text(3, "Error reading screen file..."));
  EXPECT_TRUE(c.wait_for_note("\"end\"").has_value());
}

TEST(WebFaults, FiftySessionsTypingAtOnceAllReachTheirResults) {
  WebServer server({"--max-sessions", "120"});
  ASSERT_TRUE(server.started());
  const std::string id = server.login();
  constexpr int kSessions = 50;
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  const auto start = steady_clock::now();
  for (int i = 0; i < kSessions; ++i) {
    threads.emplace_back([&] {
      Client c(server, id, origin(server));
      if (c.open() && c.wait_for_screen("Esc") && to_worked_results(c) &&
          c.row_text(17).find("75,635.45") != std::string::npos)
        ++done;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(done.load(), kSessions);
  EXPECT_LT(steady_clock::now() - start, seconds(120));
  EXPECT_TRUE(eventually([&] { return programs_of(server.pid()).empty(); }));
}

TEST(WebFaults, AHundredSessionsOpenedAndClosedLeaveNothingBehind) {
  WebServer server;
  ASSERT_TRUE(server.started());
  const std::string id = server.login();
  for (int i = 0; i < 100; ++i) {
    Client c(server, id, origin(server));
    ASSERT_TRUE(c.open()) << i;
    if (i % 2 == 0) {
      ASSERT_TRUE(c.read_one()) << i << " closed with " << c.wait_for_close();
    }
  }
  EXPECT_TRUE(eventually([&] { return programs_of(server.pid()).empty(); }));
  EXPECT_TRUE(
      eventually([&] { return fs::is_empty(fs::directory_iterator(server.runtime())->path()); }));
  EXPECT_EQ(server.get("/", id).status, 200);
}

TEST(WebFaults, AClientThatNeverReadsIsDroppedAndTheServerStaysSmall) {
  WebServer server;
  ASSERT_TRUE(server.started());
  const std::string id = server.login();
  Client reader(server, id, origin(server));
  ASSERT_TRUE(reader.wait_for_screen("Esc"));
  [[maybe_unused]] const long before = rss_kib(server.pid());
  Client stuck(server, id, origin(server));
  ASSERT_TRUE(stuck.open());
  ASSERT_TRUE(to_worked_results(stuck));
  // From now on it reads nothing. Esc and F9 go from the results screen to the entry screen
  // and back: whole screens of changed cells, some 8 KB, for four bytes of keys. They go on
  // until the server gives up on this client.
  std::string keys;
  for (int i = 0; i < 50; ++i) keys += std::string("\x1B\x01\x00\x43", 4);
  EXPECT_TRUE(eventually(
      [&] {
        if (!stuck.send_binary(keys)) return programs_of(server.pid()).size() == 1;
        return programs_of(server.pid()).size() == 1;
      },
      seconds(120)))
      << "the stuck session was never dropped";
#ifndef __SANITIZE_ADDRESS__  // the sanitizer keeps freed memory in quarantine
  EXPECT_LT(rss_kib(server.pid()) - before, 16 * 1024);
#endif
  // The reading session was never held up.
  ASSERT_TRUE(reader.type("Fine"));
  EXPECT_TRUE(reader.wait_for_text(5, "Fine"));
}

// A session that hears no key for the idle time ends with its program, its PDFs, its socket and
// its login; one that keeps typing lives on, login and all.
TEST(WebIdle, AQuietSessionEndsAfterTheIdleTimeAndABusyOneDoesNot) {
  constexpr auto kIdle = std::chrono::milliseconds(9000);  // 0.15 minutes
  WebServer server({"--idle-minutes", "0.15"});
  ASSERT_TRUE(server.started());
  const std::string quiet_login = server.login();
  const std::string busy_login = server.login();
  ASSERT_NE(quiet_login, busy_login);
  auto running = [&](pid_t pid) {
    const std::vector<pid_t> now = programs_of(server.pid());
    return std::find(now.begin(), now.end(), pid) != now.end();
  };

  // One login types a key and takes it back every half second until the other's session ends.
  Client busy(server, busy_login, origin(server));
  ASSERT_TRUE(busy.wait_for_screen("Esc"));
  std::vector<pid_t> programs;
  ASSERT_TRUE(eventually([&] { return (programs = programs_of(server.pid())).size() == 1; }));
  const pid_t busy_program = programs[0];
  std::atomic<bool> stop{false};
  std::thread typist([&] {
    while (!stop) {
      busy.send_keys({keys::key_for_ascii('a'), keys::kBackspace});
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  });

  Client quiet(server, quiet_login, origin(server));
  const bool typed = to_worked_results(quiet);
  const auto last_key = steady_clock::now();
  quiet.send_keys({keys::kF8});
  const bool printed = quiet.wait_for_note("\"pdf\"").has_value();
  const std::vector<std::string> pdfs = pdfs_under(server.runtime());
  const bool two = eventually([&] { return (programs = programs_of(server.pid())).size() == 2; });
  const pid_t quiet_program = !two ? -1 : programs[0] == busy_program ? programs[1] : programs[0];

  const std::optional<std::string> end = quiet.wait_for_note("\"end\"");
  const auto ended = steady_clock::now();
  const int close_code = quiet.wait_for_close();
  const bool busy_lived_on = running(busy_program);
  stop = true;
  typist.join();
  ASSERT_TRUE(typed && printed && two);
  ASSERT_EQ(pdfs.size(), 1u);
  ASSERT_TRUE(end.has_value());
  EXPECT_NE(end->find("\"idle\""), std::string::npos) << *end;
  EXPECT_GE(ended - last_key, kIdle);  // never before the idle time
  EXPECT_EQ(close_code, static_cast<int>(websocket::close_code::normal));
  EXPECT_TRUE(busy_lived_on);
  EXPECT_TRUE(eventually([&] { return !running(quiet_program); }));
  EXPECT_TRUE(pdfs_under(server.runtime()).empty());
  EXPECT_FALSE(fs::exists(fs::path(pdfs[0]).parent_path())) << "the session's folder stayed";

  // The quiet login ended with its session: the page and a new session are refused.
  EXPECT_EQ(server.get("/", quiet_login).status, 401);
  EXPECT_EQ(server.upgrade_status(quiet_login, origin(server)), 403);
  // The busy one is alive: its session answers and its login opens the page.
  ASSERT_TRUE(busy.type("Zed"));
  EXPECT_TRUE(busy.wait_for_text(5, "Zed"));
  EXPECT_TRUE(running(busy_program));
  EXPECT_EQ(server.get("/", busy_login).status, 200);
}

TEST(WebIdle, TheIdleTimeIsAPositiveNumberOfMinutes) {
  for (const char* bad : {"0", "0.001", "-1", "1441", "abc", "1e3", "nan", "inf", "0,5", ""}) {
    const std::string line = std::string(QV_WEB_BINARY) + " --listen 127.0.0.1:0 --idle-minutes '" +
                             bad + "' 2>/dev/null";
    const int status = std::system(line.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << bad;
    EXPECT_EQ(WEXITSTATUS(status), 2) << bad;
  }
}

TEST(WebAccounts, AddUserThenLogInWithThePassword) {
  char folder[] = "/tmp/qv-web-users-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string users = std::string(folder) + "/users";
  const std::string add = std::string("printf 'correct horse\\n' | ") + QV_WEB_BINARY +
                          " --add-user ann --users " + users;
  ASSERT_EQ(std::system(add.c_str()), 0);
  std::ifstream in(users);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line.rfind("ann:$argon2", 0), 0u) << line;  // a hash, never the password
  EXPECT_EQ(line.find("correct horse"), std::string::npos);
  EXPECT_EQ(fs::status(users).permissions() & fs::perms::others_read, fs::perms::none);

  WebServer server({"--users", users});
  ASSERT_TRUE(server.started());
  const Reply page = server.get("/");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("action=\"/login\""), std::string::npos);
  EXPECT_EQ(server.get(std::string("/?token=") + kToken).status, 403);  // accounts only
  Reply wrong;
  ASSERT_TRUE(eventually([&] {  // after the failed token, once the wait is over
    wrong = server.post("/login", "user=ann&password=wrong");
    return wrong.status != 429;
  }));
  EXPECT_EQ(wrong.status, 401);
  // The right password gets in at once, the failures' wait or not.
  EXPECT_EQ(server.post("/login", "user=ann&password=correct+horse").status, 303);
  Reply ok;
  ASSERT_TRUE(eventually([&] {
    ok = server.post("/login", "user=ann&password=correct+horse");
    return ok.status != 429;
  }));
  EXPECT_EQ(ok.status, 303);
  const std::string& c = ok.headers["set-cookie"];
  const std::string cookie = c.substr(c.find('=') + 1, 32);
  EXPECT_EQ(server.get("/", cookie).status, 200);
  EXPECT_NE(server.get("/", cookie).body.find("id=\"screen\""), std::string::npos);
  EXPECT_EQ(server.post("/login", "user=bob&password=correct+horse").status, 401);
  fs::remove_all(folder);
}

std::string log_in(const WebServer& server, const std::string& form);

// Adds NAME to the users file, or sets its password, with `typed` piped in as the password.
bool add_user(const std::string& users, const std::string& name, const std::string& typed) {
  const std::string add =
      "printf '" + typed + "' | " + QV_WEB_BINARY + " --add-user " + name + " --users " + users;
  return std::system(add.c_str()) == 0;
}

int times_logged(const WebServer& server, const std::string& text) {
  const std::string log = server.log();
  int n = 0;
  for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

TEST(WebAccounts, TheAccountsFileIsReadAgainWhenItChangesAndARemovedOfficerIsOut) {
  char folder[] = "/tmp/qv-web-users-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string users = std::string(folder) + "/users";
  // Piped from a file with Windows line ends: the CR is not the password's.
  ASSERT_TRUE(add_user(users, "ann", "correct horse\\r\\n"));
  ASSERT_TRUE(add_user(users, "bob", "battery staple\\n"));
  WebServer server({"--users", users});
  ASSERT_TRUE(server.started());
  EXPECT_EQ(server.post("/login", "user=ann&password=correct+horse").status, 303);
  const std::string anns = log_in(server, "user=ann&password=correct+horse");
  ASSERT_EQ(anns.size(), 32u);
  Client session(server, anns, origin(server));
  ASSERT_TRUE(session.open());
  ASSERT_TRUE(session.wait_for_screen("Esc"));

  // A new password counts from the next login, without a restart.
  ASSERT_TRUE(add_user(users, "ann", "new horse saddle\\n"));
  EXPECT_EQ(server.post("/login", "user=ann&password=correct+horse").status, 401);
  EXPECT_FALSE(log_in(server, "user=ann&password=new+horse+saddle").empty());
  EXPECT_TRUE(eventually([&] { return times_logged(server, "accounts reread") == 1; }));

  // Ann removed: her logins fail, her cookie and her open session end.
  std::ifstream in(users);
  std::string line, kept;
  while (std::getline(in, line))
    if (line.rfind("ann:", 0) != 0) kept += line + "\n";
  in.close();
  std::ofstream(users, std::ios::trunc) << kept;  // rewritten in place, its mode kept
  EXPECT_EQ(server.post("/login", "user=ann&password=new+horse+saddle").status, 401);
  EXPECT_NE(session.wait_for_close(), -1);
  EXPECT_NE(server.get("/", anns).body.find("action=\"/login\""), std::string::npos);
  EXPECT_FALSE(log_in(server, "user=bob&password=battery+staple").empty());

  const std::string log = server.log();
  EXPECT_NE(log.find("login \"ann\" from 127.0.0.1"), std::string::npos) << log;
  EXPECT_NE(log.find("failed login \"ann\" from 127.0.0.1"), std::string::npos) << log;
  for (const char* secret : {"correct", "horse", "saddle", "battery"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  fs::remove_all(folder);
}

TEST(WebAccounts, AFileOthersMayChangeOrWithoutAccountsIsRefusedAtStart) {
  char folder[] = "/tmp/qv-web-users-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string users = std::string(folder) + "/users";
  ASSERT_TRUE(add_user(users, "ann", "correct horse\\n"));
  const struct {
    const char* what;
    fs::perms mode;
    bool empty;
    const char* says;
  } cases[] = {
      {"its group may write",
       fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
           fs::perms::group_write,
       false, "chmod 600"},
      {"anyone may write", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_write,
       false, "chmod 600"},
      {"no accounts", fs::perms::owner_read | fs::perms::owner_write, true, "holds no accounts"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.empty) std::ofstream(users, std::ios::trunc) << "# nobody yet\n";
    fs::permissions(users, c.mode);
    WebServer server({"--users", users});
    EXPECT_FALSE(server.started());
    EXPECT_EQ(server.stop(), 1);
    EXPECT_NE(server.log().find(c.says), std::string::npos) << server.log();
  }
  fs::remove_all(folder);
}

TEST(WebAccounts, KeysAreEchoedWhileAHundredLoginsAreHashed) {
  char folder[] = "/tmp/qv-web-users-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string users = std::string(folder) + "/users";
  ASSERT_TRUE(add_user(users, "ann", "correct horse\\n"));
  WebServer server({"--users", users, "--trust-proxy", "127.0.0.1"});
  ASSERT_TRUE(server.started());
  const std::string cookie = log_in(server, "user=ann&password=correct+horse");
  ASSERT_EQ(cookie.size(), 32u);
  Client c(server, cookie, origin(server));
  ASSERT_TRUE(c.open());
  ASSERT_TRUE(c.wait_for_screen("Esc"));

  // A hundred wrong logins from a hundred addresses, twenty at a time.
  std::atomic<int> answered{0}, refused{0}, busy{0};
  std::vector<std::thread> logins;
  for (int t = 0; t < 20; ++t)
    logins.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        const std::string n = std::to_string(t * 5 + i);
        const int status = server
                               .send("POST", "/login", "user=nobody" + n + "&password=wrong",
                                     {{"X-Forwarded-For", "198.51.100." + n}})
                               .status;
        refused += status == 401;
        busy += status == 503;
        ++answered;
      }
    });
  // Keys typed meanwhile: each is echoed while hashing is still queued.
  std::vector<double> echo_ms;
  int echoed_during = 0;
  for (int k = 0; answered < 100 && k < 50000; ++k) {
    const auto sent = steady_clock::now();
    ASSERT_TRUE(c.type(k % 2 == 0 ? "a" : "\b"));
    ASSERT_TRUE(c.read_one());
    echo_ms.push_back(
        std::chrono::duration<double, std::milli>(steady_clock::now() - sent).count());
    echoed_during += answered < 100;
  }
  for (std::thread& t : logins) t.join();
  EXPECT_EQ(refused + busy, 100);
  EXPECT_GT(refused, 0);  // checked on the hashing threads
  EXPECT_GT(busy, 0);     // and past their queue refused at once
  EXPECT_GE(echoed_during, 5);
  ASSERT_FALSE(echo_ms.empty());
  std::sort(echo_ms.begin(), echo_ms.end());
  std::printf(
      "key echo during 100 logins: %zu keys, median %.2f ms, max %.2f ms; %d hashed, "
      "%d refused busy\n",
      echo_ms.size(), echo_ms[echo_ms.size() / 2], echo_ms.back(), refused.load(), busy.load());
  fs::remove_all(folder);
}

// Page 1 of the wide report the session of `cookie` prints, as text with single spaces.
std::string first_page_of_a_report(const WebServer& server, const std::string& cookie) {
  Client c(server, cookie, origin(server));
  if (!c.open() || !c.wait_for_screen("Esc") || !to_worked_results(c)) return "";
  c.send_keys({keys::kF9});
  const std::optional<std::string> note = c.wait_for_note("\"pdf\"");
  const std::size_t at = note ? note->find("\"id\":\"") : std::string::npos;
  if (at == std::string::npos) return "";
  const Reply pdf = server.get("/download/" + note->substr(at + 6, 32), cookie);
  const std::string file = server.folder() + "/page-one.pdf";
  std::ofstream(file, std::ios::binary) << pdf.body;
  std::istringstream text(qv::testing::output_of("pdftotext -f 1 -l 1 " + file + " -"));
  std::string out, word;
  while (text >> word) out += (out.empty() ? "" : " ") + word;
  return out;
}

std::string log_in(const WebServer& server, const std::string& form) {
  Reply ok;
  if (!eventually([&] {
        ok = server.post("/login", form);
        return ok.status != 429;
      }) ||
      ok.status != 303)
    return "";
  const std::string& c = ok.headers["set-cookie"];
  return c.substr(c.find('=') + 1, 32);
}

TEST(WebAccounts, TheHandOutIsPreparedByTheAccountUnlessTheServerNamesTheOfficer) {
  char folder[] = "/tmp/qv-web-officer-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string users = std::string(folder) + "/users";
  const std::string add = std::string("printf 'correct horse\\n' | ") + QV_WEB_BINARY +
                          " --add-user ann.lee --users " + users;
  ASSERT_EQ(std::system(add.c_str()), 0);
  const struct {
    const char* what;
    const char* server_officer;  // the server's own QUORVANT_OFFICER; unset when null
    bool accounts;
    const char* has;
    const char* lacks;
  } cases[] = {
      {"an account", nullptr, true, "Prepared by ann.lee", nullptr},
      {"the server's officer", "Branch Desk 555-0100", true, "Prepared by Branch Desk 555-0100",
       "ann.lee"},
      {"the token", nullptr, false, "Date", "Prepared by"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const qv::testing::ScopedEnv officer("QUORVANT_OFFICER", c.server_officer);
    WebServer server(c.accounts ? std::vector<std::string>{"--users", users}
                                : std::vector<std::string>{});
    ASSERT_TRUE(server.started());
    const std::string cookie =
        c.accounts ? log_in(server, "user=ann.lee&password=correct+horse") : server.login();
    ASSERT_EQ(cookie.size(), 32u);
    const std::string page = first_page_of_a_report(server, cookie);
    EXPECT_NE(page.find(c.has), std::string::npos) << page;
    if (c.lacks) {
      EXPECT_EQ(page.find(c.lacks), std::string::npos) << page;
    }
  }
  fs::remove_all(folder);
}

TEST(WebReports, TheServersPrinterSettingSendsReportsThereInsteadOfTheBrowser) {
  char folder[] = "/tmp/qv-web-printer-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string file = std::string(folder) + "/branch.prn";
  WebServer server({}, true, "file:" + file);
  ASSERT_TRUE(server.started());
  Client c(server, server.login(), origin(server));
  ASSERT_TRUE(to_worked_results(c));
  c.send_keys({keys::kF8});
  // The report is whole once its form feed is written: a key before that, on a machine slow
  // enough for the test to see the file half written, would stop the printing.
  ASSERT_TRUE(eventually([&] {
    std::ifstream part(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(part), {}).find('\f') != std::string::npos;
  }));
  // No download was offered.
  c.send_keys({keys::kEsc});
  ASSERT_TRUE(c.wait_for_text(21, "877.57"));
  ASSERT_TRUE(c.wait_for_text(22, "441.44"));
  EXPECT_FALSE(c.has_note("\"pdf\""));
  EXPECT_TRUE(pdfs_under(server.runtime()).empty());
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("$75,635.45"), std::string::npos);
  fs::remove_all(folder);
}

TEST(WebSettings, ASaveInOneSessionIsSeenByTheNextToStart) {
  WebServer server;
  ASSERT_TRUE(server.started());
  const std::string id = server.login();
  Client before(server, id, origin(server));  // started before the save
  ASSERT_TRUE(before.wait_for_screen("Esc"));
  Client a(server, id, origin(server));
  ASSERT_TRUE(a.wait_for_screen("Esc"));
  a.send_keys({keys::kF2});
  ASSERT_TRUE(a.wait_for_text(9, "2.65"));  // the built-in draft fee
  a.type("3.10\r");
  a.send_keys({keys::kF9});  // saves and goes back to the entry screen
  ASSERT_TRUE(eventually([&] { return fs::exists(server.folder() + "/QUORVANT.CFG"); }));
  EXPECT_EQ(fs::file_size(server.folder() + "/QUORVANT.CFG"), 334u);

  Client next(server, id, origin(server));
  ASSERT_TRUE(next.wait_for_screen("Esc"));
  next.send_keys({keys::kF2});
  EXPECT_TRUE(next.wait_for_text(9, "3.10"));
  // A session started before the save reads the file again at F2 and shows the new fee.
  before.send_keys({keys::kF2});
  EXPECT_TRUE(before.wait_for_text(9, "3.10"));
}

// The TLS case is read through a shell command: the plain test client does not speak it.
using qv::testing::output_of;

TEST(WebTls, HttpsWithACertificateOnAnyAddressAndASecureCookie) {
  char folder[] = "/tmp/qv-web-tls-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string dir = folder;
  ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -days 1 "
                         "-keyout " +
                         dir + "/key.pem -out " + dir + "/cert.pem 2>/dev/null")
                            .c_str()),
            0);
  WebServer server(
      {"--listen", "0.0.0.0:0", "--tls-cert", dir + "/cert.pem", "--tls-key", dir + "/key.pem"});
  ASSERT_TRUE(server.started());
  EXPECT_TRUE(server.https());
  const std::string head =
      output_of("curl -sk -D - -o /dev/null 'https://127.0.0.1:" + std::to_string(server.port()) +
                "/?token=" + kToken + "'");
  EXPECT_NE(head.find("HTTP/1.1 303"), std::string::npos) << head;
  EXPECT_NE(head.find("; Secure"), std::string::npos) << head;
  EXPECT_NE(head.find("Strict-Transport-Security"), std::string::npos) << head;
  // Plain HTTP on the same port gets no page.
  const std::string plain = output_of("curl -s -o /dev/null -w '%{http_code}' 'http://127.0.0.1:" +
                                      std::to_string(server.port()) + "/'");
  EXPECT_NE(plain, "200");
  EXPECT_EQ(server.stop(), 0);

  // Without a certificate another address needs the explicit opt-out, which warns.
  WebServer insecure({"--listen", "0.0.0.0:0", "--insecure-http"});
  EXPECT_TRUE(insecure.started());
  fs::remove_all(dir);
}

}  // namespace
}  // namespace qv::webtest
