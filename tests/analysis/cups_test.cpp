// The print queue route against a print server that the test runs itself on a loopback port.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "analysis/printer.h"
#include "analysis/reports.h"
#include "report_support.h"
#include "support/headless.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int free_loopback_port() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

bool accepts_connections(int port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

std::string find_program(const std::string& name) {
  std::string dirs = getenv("PATH") ? getenv("PATH") : "";
  dirs += ":/usr/sbin:/usr/local/sbin:/sbin";
  for (std::size_t start = 0; start <= dirs.size();) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
    if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return "";
}

std::string first_output_line(const std::string& command) {
  std::string line;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[512];
    if (std::fgets(buf, sizeof buf, p)) line = buf;
    pclose(p);
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A print server of the test's own: its configuration, spool and state in one temp folder,
// one raw queue "capture" (also the default) whose backend keeps each job as a file.
class PrintServer {
 public:
  ~PrintServer() { stop(); }

  // Empty when the server runs; else why it could not be started.
  std::string start() {
    const std::string cupsd = find_program("cupsd");
    if (cupsd.empty()) return "cupsd is not installed";
    const std::string server_bin = first_output_line("cups-config --serverbin 2>/dev/null");
    const fs::path exec = fs::path(server_bin) / "daemon" / "cups-exec";
    if (server_bin.empty() || access(exec.c_str(), X_OK) != 0)
      return "the print server's helper programs are not installed";
    if (dir_.path().empty()) return "no temp folder";

    const fs::path root = dir_.path();
    for (const char* sub : {"conf", "spool", "cache", "state", "tmp", "log", "bin/backend",
                            "bin/daemon", "bin/filter", "out"})
      fs::create_directories(root / sub);
    fs::create_symlink(exec, root / "bin/daemon/cups-exec");
    // Owner-only, so that the server runs the backend as its own user and it may write here.
    fs::copy_file(fs::path(QV_CUPS_DIR) / "capture", root / "bin/backend/capture");
    chmod((root / "bin/backend/capture").c_str(), 0700);

    port_ = free_loopback_port();
    const std::string r = root.string();
    write_text(root / "conf/cupsd.conf",
               "Listen 127.0.0.1:" + std::to_string(port_) +
                   "\nLogLevel info\nBrowsing No\nWebInterface No\nDefaultAuthType None\n"
                   "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                   "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n"
                   "</Policy>\n");
    write_text(root / "conf/cups-files.conf",
               "ServerRoot " + r + "/conf\nServerBin " + r + "/bin\nStateDir " + r +
                   "/state\nCacheDir " + r + "/cache\nTempDir " + r + "/tmp\nRequestRoot " + r +
                   "/spool\nErrorLog " + r + "/log/error_log\nAccessLog " + r +
                   "/log/access_log\nPageLog " + r + "/log/page_log\nPrintcap " + r +
                   "/state/printcap\nSystemGroup root\n");
    write_text(root / "conf/printers.conf",
               "<DefaultPrinter capture>\nInfo Job capture\nDeviceURI capture:" + r +
                   "/out\nState Idle\nStateTime 0\nAccepting Yes\nShared No\n"
                   "JobSheets none none\nOpPolicy default\nErrorPolicy abort-job\n"
                   "</DefaultPrinter>\n");

    pid_ = fork();
    if (pid_ == 0) {
      const std::string log = r + "/log/stdout";
      if (!freopen(log.c_str(), "w", stdout) || !freopen(log.c_str(), "a", stderr)) _exit(126);
      const std::string conf = r + "/conf/cupsd.conf", files = r + "/conf/cups-files.conf";
      execl(cupsd.c_str(), "cupsd", "-f", "-c", conf.c_str(), "-s", files.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid_ < 0) return "fork failed";
    const Clock::time_point give_up = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < give_up) {
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return "FAILED: the print server stopped at once: " + log_text();
      }
      if (accepts_connections(port_)) return "";
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "FAILED: the print server did not listen: " + log_text();
  }

  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    const Clock::time_point give_up = Clock::now() + std::chrono::seconds(3);
    int status;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() > give_up) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
  }

  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  // The jobs the queue has printed so far, in order, waiting up to two seconds for `count`.
  std::vector<std::string> jobs(std::size_t count) {
    std::vector<std::string> found;
    const Clock::time_point give_up = Clock::now() + std::chrono::seconds(2);
    do {
      found.clear();
      for (int id = 1; id < 100; ++id) {
        const fs::path job = dir_.path() / "out" / ("job-" + std::to_string(id) + ".prn");
        if (fs::exists(job)) found.push_back(testing::read_file(job));
      }
      if (found.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (Clock::now() < give_up);
    return found;
  }

  std::string log_text() {
    return testing::read_file(dir_.path() / "log/stdout") +
           testing::read_file(dir_.path() / "log/error_log");
  }

 private:
  testing::TempDir dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

class QueueTest : public testing::HeadlessTest {
 protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    g_setup = testing::example_setup();
    testing::analyse_example('S', g_setup, g_loan, g_results);
    use_print_destination(nullptr);
  }
  void TearDown() override {
    end_print_job();
    keys.on_present = nullptr;
    HeadlessTest::TearDown();
  }

  // Client settings of the test's own, so that nothing of the user's applies.
  testing::TempDir home_;
  testing::ScopedEnv home_env_{"HOME", home_.path().c_str()};
  testing::ScopedEnv printer_env_{"PRINTER", nullptr};
  testing::ScopedEnv lpdest_env_{"LPDEST", nullptr};
};

TEST_F(QueueTest, EachReportIsOneRawJobOfItsBytes) {
  PrintServer server;
  const std::string why = server.start();
  if (why.rfind("FAILED", 0) == 0) FAIL() << why;
  if (!why.empty()) GTEST_SKIP() << "no print server to test against: " << why;
  testing::ScopedEnv cups("CUPS_SERVER", server.address().c_str());

  {
    testing::ScopedEnv printer("QUORVANT_PRINTER", "cups:capture");
    EXPECT_EQ(print_wide_report(), 0);
    printer_put_byte(12);
    end_print_job();
  }
  {
    testing::ScopedEnv printer("QUORVANT_PRINTER", "cups:");  // the default queue
    EXPECT_EQ(print_narrow_report(), 0);
    end_print_job();
  }
  {
    testing::ScopedEnv printer("QUORVANT_PRINTER", "cups:capture");
    // Every byte is followed by a poll, and every line begins with one: 301 polls are the
    // polls of the first 295 bytes and of the first six lines.
    keys.on_present = [this, polls = 0]() mutable {
      if (++polls == 301) keys.push_key(KEY_ESC);
    };
    EXPECT_EQ(print_narrow_report(), -1);
    printer_put_byte(12);
    end_print_job();
  }
  const std::vector<std::string> jobs = server.jobs(3);
  ASSERT_EQ(jobs.size(), 3u) << server.log_text();
  EXPECT_EQ(jobs[0], report_stream(ReportKind::Wide, g_loan, g_setup, g_results) + "\f");
  EXPECT_EQ(jobs[1], report_stream(ReportKind::Narrow, g_loan, g_setup, g_results));
  EXPECT_EQ(jobs[2],
            report_stream(ReportKind::Narrow, g_loan, g_setup, g_results).substr(0, 295) + "\f");
}

TEST_F(QueueTest, APdfJobIsTheHandOutThatAPdfFileGets) {
  PrintServer server;
  const std::string why = server.start();
  if (why.rfind("FAILED", 0) == 0) FAIL() << why;
  if (!why.empty()) GTEST_SKIP() << "no print server to test against: " << why;
  testing::ScopedEnv cups("CUPS_SERVER", server.address().c_str());
  testing::TempDir dir;
  for (const std::string& setting :
       {std::string("cups-pdf:capture"), "pdf:" + (dir / "same.pdf")}) {
    testing::ScopedEnv printer("QUORVANT_PRINTER", setting.c_str());
    EXPECT_EQ(print_narrow_report(), 0);
    printer_put_byte(12);
    end_print_job();
  }
  const std::vector<std::string> jobs = server.jobs(1);
  ASSERT_EQ(jobs.size(), 1u) << server.log_text();
  EXPECT_EQ(jobs[0].substr(0, 5), "%PDF-");
  EXPECT_NE(server.log_text().find("application/pdf"), std::string::npos) << server.log_text();
  EXPECT_TRUE(jobs[0] == testing::read_file(dir / "same.pdf"));
}

TEST_F(QueueTest, APdfJobForAQueueThatDoesNotExistIsReported) {
  PrintServer server;
  const std::string why = server.start();
  if (why.rfind("FAILED", 0) == 0) FAIL() << why;
  if (!why.empty()) GTEST_SKIP() << "no print server to test against: " << why;
  testing::ScopedEnv cups("CUPS_SERVER", server.address().c_str());
  testing::ScopedEnv printer("QUORVANT_PRINTER", "cups-pdf:nosuch");
  keys.push_key(KEY_ENTER);
  EXPECT_EQ(print_narrow_report(), -1);
  end_print_job();
  EXPECT_NE(row(24).find("Cannot print: no print queue \"nosuch\""), std::string::npos) << row(24);
  EXPECT_TRUE(server.jobs(0).empty());
}

TEST_F(QueueTest, AQueueThatDoesNotExistIsReported) {
  PrintServer server;
  const std::string why = server.start();
  if (why.rfind("FAILED", 0) == 0) FAIL() << why;
  if (!why.empty()) GTEST_SKIP() << "no print server to test against: " << why;
  testing::ScopedEnv cups("CUPS_SERVER", server.address().c_str());
  testing::ScopedEnv printer("QUORVANT_PRINTER", "cups:nosuch");
  keys.push_key(KEY_ENTER);
  EXPECT_EQ(print_wide_report(), -1);
  EXPECT_EQ(printer_put_byte(12), 0);
  end_print_job();
  EXPECT_NE(row(24).find("Cannot print: no print queue \"nosuch\""), std::string::npos) << row(24);
  EXPECT_TRUE(server.jobs(0).empty());
}

TEST_F(QueueTest, NoServerIsReported) {
  testing::ScopedEnv cups("CUPS_SERVER",
                          ("127.0.0.1:" + std::to_string(free_loopback_port())).c_str());
  testing::ScopedEnv printer("QUORVANT_PRINTER", "cups:");
  keys.push_key(KEY_ENTER);
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(print_narrow_report(), -1);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  EXPECT_NE(row(24).find("Cannot print: no default print queue"), std::string::npos) << row(24);
  EXPECT_NE(row(24).find(". Press any key."), std::string::npos) << row(24);
}

}  // namespace
}  // namespace qv
