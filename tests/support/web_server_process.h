// A quorvant-web server on loopback for the tests, and a plain HTTP and WebSocket client of it.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace qv::webtest {

inline constexpr const char* kToken = "test-token-0123456789abcdef";

struct Reply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// How a test starts the server, beyond its command line.
struct WebServerSetup {
  std::vector<std::string> args;
  std::string tmpdir;            // its TMPDIR, kept afterwards; a new one of its own when empty
  std::string log_file;          // where its standard error goes; a new file of its own when empty
  unsigned long open_files = 0;  // its RLIMIT_NOFILE, soft and hard; the test's when 0
  std::string binary = QV_WEB_BINARY;
};

class WebServer {
 public:
  // Starts the server in a new folder holding the screen file (unless `with_screen_file` is
  // false), on a free port, with the test token and QUORVANT_PRINTER set to `printer` (unset
  // when empty). Its standard error goes to a file that log() reads. `binary` is the server to
  // run; the program it starts is the one beside it.
  explicit WebServer(std::vector<std::string> args = {}, bool with_screen_file = true,
                     std::string printer = "", std::string binary = QV_WEB_BINARY);
  explicit WebServer(const WebServerSetup& setup);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  bool started() const { return port_ != 0; }
  bool https() const { return https_; }
  unsigned short port() const { return port_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  pid_t pid() const { return pid_; }
  const std::string& folder() const { return folder_; }
  const std::string& runtime() const { return runtime_; }
  // What the server has written to standard error so far: its log.
  std::string log() const;

  Reply get(const std::string& target, const std::string& cookie = "") const;
  Reply post(const std::string& target, const std::string& body,
             const std::string& cookie = "") const;
  // The status a WebSocket upgrade of /ws with this cookie and Origin gets.
  int upgrade_status(const std::string& cookie, const std::string& origin) const;
  // Logs in with the token; the cookie, or empty.
  std::string login() const;
  // Any request, with these further headers; a HEAD answer is read without a body.
  Reply send(const std::string& method, const std::string& target, const std::string& body,
             const std::map<std::string, std::string>& headers) const;

  // `sig` (SIGTERM unless told), then the exit status (-1 when it had to be killed or ended by
  // a signal).
  int stop(int sig = SIGTERM);

 private:
  Reply request(const std::string& method, const std::string& target, const std::string& body,
                const std::string& cookie, const std::string& origin = "", bool upgrade = false,
                const std::map<std::string, std::string>& headers = {}) const;
  void start(std::vector<std::string> args, bool with_screen_file, const std::string& printer,
             const WebServerSetup& setup);

  std::string folder_;
  std::string runtime_;
  std::string log_;
  pid_t pid_ = -1;
  unsigned short port_ = 0;
  bool https_ = false;
  bool own_runtime_ = true;
  bool own_log_ = true;
};

}  // namespace qv::webtest
