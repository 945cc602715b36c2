// Test support: a print server of the test's own on a loopback port, which can be stopped and
// started again on the same port, with one raw queue "capture" that keeps each job as a file.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace qv::testing {

class PrintServer {
 public:
  PrintServer() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qv-cups-XXXXXX").string();
    if (mkdtemp(pattern.data())) root_ = pattern;
  }
  ~PrintServer() {
    stop();
    std::error_code ignored;
    if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
  }

  // Empty when the server runs; "FAILED: ..." when it should have and did not; else why it
  // cannot run here. A second start uses the port of the first.
  std::string start() {
    const std::string cupsd = find_program("cupsd");
    if (cupsd.empty()) return "cupsd is not installed";
    if (root_.empty()) return "no temp folder";
    if (port_ == 0) {
      const std::string why = lay_out();
      if (!why.empty()) return why;
    }
    pid_ = fork();
    if (pid_ == 0) {
      const std::string log = (root_ / "log/stdout").string();
      if (!freopen(log.c_str(), "a", stdout) || !freopen(log.c_str(), "a", stderr)) _exit(126);
      const std::string conf = (root_ / "conf/cupsd.conf").string();
      const std::string files = (root_ / "conf/cups-files.conf").string();
      execl(cupsd.c_str(), "cupsd", "-f", "-c", conf.c_str(), "-s", files.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid_ < 0) return "fork failed";
    // Generous: a busy machine can take many seconds to start the server; it listens at once
    // on a quiet one.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < give_up) {
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return "FAILED: the print server stopped at once: " + log_text();
      }
      if (accepts_connections()) return "";
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "FAILED: the print server did not listen: " + log_text();
  }

  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > give_up) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
  }

  // A loopback port that nothing listens on just now.
  static int free_loopback_port() {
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
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  // The jobs printed so far, in order, waiting up to a minute for `count` of them.
  std::vector<std::string> jobs(std::size_t count) const { return collected(count, ".prn"); }
  // The document format of each of those jobs as the server handed it to the queue
  // ("application/vnd.cups-raw" for a raw job).
  std::vector<std::string> job_formats(std::size_t count) const {
    return collected(count, ".type");
  }
  // True when no job arrives within `wait`: long enough for a job sent just before to show,
  // which takes the server well under a second.
  bool no_job_arrives(std::chrono::milliseconds wait = std::chrono::seconds(3)) const {
    const auto give_up = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < give_up) {
      if (!collected(0, ".prn").empty()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return collected(0, ".prn").empty();
  }

  std::string log_text() const {
    return read(root_ / "log/stdout") + read(root_ / "log/error_log");
  }

 private:
  // The files of the captured jobs ending in `ending`, in job order, waiting up to a minute
  // for `count` of them: the server runs each job's backend in turn, slowly on a busy machine.
  std::vector<std::string> collected(std::size_t count, const char* ending) const {
    std::vector<std::string> found;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    do {
      found.clear();
      for (int id = 1; id < 100; ++id) {
        const auto job = root_ / "out" / ("job-" + std::to_string(id) + ending);
        if (std::filesystem::exists(job)) found.push_back(read(job));
      }
      if (found.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < give_up);
    return found;
  }
  static std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static void write(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  }
  static std::string find_program(const std::string& name) {
    std::string dirs = std::getenv("PATH") ? std::getenv("PATH") : "";
    dirs += ":/usr/sbin:/usr/local/sbin:/sbin";
    for (std::size_t start = 0; start <= dirs.size();) {
      std::size_t end = dirs.find(':', start);
      if (end == std::string::npos) end = dirs.size();
      const auto candidate = std::filesystem::path(dirs.substr(start, end - start)) / name;
      if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate.string();
      start = end + 1;
    }
    return "";
  }
  static std::string server_bin() {
    std::string line;
    if (FILE* p = popen("cups-config --serverbin 2>/dev/null", "r")) {
      char buf[512];
      if (std::fgets(buf, sizeof buf, p)) line = buf;
      pclose(p);
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
  }
  bool accepts_connections() const {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port_));
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
  }

  // The server's configuration, spool and state, all in the temp folder.
  std::string lay_out() {
    const std::filesystem::path exec = std::filesystem::path(server_bin()) / "daemon" / "cups-exec";
    if (access(exec.c_str(), X_OK) != 0)
      return "the print server's helper programs are not installed";
    for (const char* sub : {"conf", "spool", "cache", "state", "tmp", "log", "bin/backend",
                            "bin/daemon", "bin/filter", "out"})
      std::filesystem::create_directories(root_ / sub);
    std::filesystem::create_symlink(exec, root_ / "bin/daemon/cups-exec");
    // Owner-only, so that the server runs the backend as its own user and it may write here.
    std::filesystem::copy_file(std::filesystem::path(QV_CUPS_DIR) / "capture",
                               root_ / "bin/backend/capture");
    chmod((root_ / "bin/backend/capture").c_str(), 0700);
    port_ = free_loopback_port();
    const std::string r = root_.string();
    write(root_ / "conf/cupsd.conf",
          "Listen 127.0.0.1:" + std::to_string(port_) +
              "\nLogLevel info\nBrowsing No\nWebInterface No\nDefaultAuthType None\n"
              "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
              "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n");
    write(root_ / "conf/cups-files.conf",
          "ServerRoot " + r + "/conf\nServerBin " + r + "/bin\nStateDir " + r +
              "/state\nCacheDir " + r + "/cache\nTempDir " + r + "/tmp\nRequestRoot " + r +
              "/spool\nErrorLog " + r + "/log/error_log\nAccessLog " + r +
              "/log/access_log\nPageLog " + r + "/log/page_log\nPrintcap " + r +
              "/state/printcap\nSystemGroup root\n");
    write(root_ / "conf/printers.conf",
          "<DefaultPrinter capture>\nInfo Job capture\nDeviceURI capture:" + r +
              "/out\nState Idle\nStateTime 0\nAccepting Yes\nShared No\n"
              "JobSheets none none\nOpPolicy default\nErrorPolicy abort-job\n"
              "</DefaultPrinter>\n");
    return "";
  }

  std::filesystem::path root_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace qv::testing
