// A quorvant-web server on loopback for the tests, and a plain HTTP and WebSocket client of it.
#pragma once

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

class WebServer {
 public:
  // Starts the server in a new folder holding the screen file (unless `with_screen_file` is
  // false), on a free port, with the test token and QUORVANT_PRINTER set to `printer` (unset
  // when empty). `binary` is the server to run; the program it starts is the one beside it.
  explicit WebServer(std::vector<std::string> args = {}, bool with_screen_file = true,
                     std::string printer = "", std::string binary = QV_WEB_BINARY);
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

  // SIGTERM, then the exit status (-1 when it had to be killed).
  int stop();

 private:
  Reply request(const std::string& method, const std::string& target, const std::string& body,
                const std::string& cookie, const std::string& origin = "",
                bool upgrade = false) const;

  std::string folder_;
  std::string runtime_;
  std::string log_;
  pid_t pid_ = -1;
  unsigned short port_ = 0;
  bool https_ = false;
};

}  // namespace qv::webtest
