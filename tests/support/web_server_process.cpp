// Starts quorvant-web for a test and speaks plain HTTP to it through Boost.Beast.
#include "support/web_server_process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "web/net.h"

namespace qv::webtest {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

WebServer::WebServer(std::vector<std::string> args, bool with_screen_file, std::string printer,
                     std::string binary) {
  WebServerSetup setup;
  setup.binary = std::move(binary);
  start(std::move(args), with_screen_file, printer, setup);
}

WebServer::WebServer(const WebServerSetup& setup) {
  start(setup.args, true, "", setup);
}

// Each early return leaves port_ at 0, which is what started() tests. Names go into the members as
// soon as they exist, so the destructor can remove whatever was made before the failure.
void WebServer::start(std::vector<std::string> args, bool with_screen_file,
                      const std::string& printer, const WebServerSetup& setup) {
  // mkdtemp and mkstemp write the chosen name over the X's, so these must be writable arrays.
  char folder[] = "/tmp/qv-web-test-XXXXXX";
  char runtime[] = "/tmp/qv-web-run-XXXXXX";
  char log[] = "/tmp/qv-web-log-XXXXXX";
  if (mkdtemp(folder) == nullptr) return;
  folder_ = folder;
  own_log_ = setup.log_file.empty();
  if (own_log_) {
    const int log_fd = mkstemp(log);
    if (log_fd < 0) return;
    close(log_fd);
  }
  log_ = own_log_ ? std::string(log) : setup.log_file;
  own_runtime_ = setup.tmpdir.empty();
  if (own_runtime_ && mkdtemp(runtime) == nullptr) return;
  runtime_ = own_runtime_ ? std::string(runtime) : setup.tmpdir;
  if (with_screen_file) std::filesystem::copy_file(QV_SCREEN_FILE, folder_ + "/QUORVANT.SCN");
  int out[2];
  if (pipe(out) != 0) return;
  // Port 0 lets the system pick a free port; the real one is read back from the server's first
  // line.
  std::vector<std::string> argv_text = {setup.binary, "--listen", "127.0.0.1:0", "--dir", folder_};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  // These pointers reach into argv_text, which must not change from here until execv.
  std::vector<char*> argv;
  for (std::string& s : argv_text) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    // Appending keeps what an earlier server wrote to a log file the test supplied.
    const int log_fd = open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (log_fd < 0 || dup2(log_fd, STDERR_FILENO) < 0) _exit(127);
    close(log_fd);
    // Set in the child, so the limit passes through execv to the server and the test keeps its
    // own.
    if (setup.open_files != 0) {
      const rlimit r{setup.open_files, setup.open_files};
      if (setrlimit(RLIMIT_NOFILE, &r) != 0) _exit(127);
    }
    setenv("QUORVANT_WEB_TOKEN", kToken, 1);
    setenv("TMPDIR", runtime_.c_str(), 1);
    if (printer.empty())
      unsetenv("QUORVANT_PRINTER");
    else
      setenv("QUORVANT_PRINTER", printer.c_str(), 1);
    execv(argv[0], argv.data());
    // _exit skips the exit handlers and buffered output inherited from the test program.
    _exit(127);
  }
  // While the parent held this end open, a child that died silently would never give end of file,
  // and the read below would hang.
  close(out[1]);
  // The first line is the address; it comes once the server listens.
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  close(out[0]);
  const std::size_t colon = line.rfind(':');
  https_ = line.rfind("https://", 0) == 0;
  if ((line.rfind("http://", 0) == 0 || https_) && colon != std::string::npos)
    port_ = static_cast<unsigned short>(std::atoi(line.c_str() + colon + 1));
}

WebServer::~WebServer() {
  // The server must be gone before its folders are, or it could still be writing into them.
  stop();
  std::error_code ec;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
  if (!runtime_.empty() && own_runtime_) std::filesystem::remove_all(runtime_, ec);
  if (!log_.empty() && own_log_) std::filesystem::remove(log_, ec);
}

int WebServer::stop(int sig) {
  // Also guards kill(), where 0 or -1 would signal a whole group of processes. A second stop, such
  // as the destructor's, ends here.
  if (pid_ <= 0) return -1;
  kill(pid_, sig);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  pid_t r = 0;
  while ((r = waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Still 0 means the deadline passed with the server running. SIGKILL cannot be caught, so the
  // blocking wait that reaps it may go without a deadline.
  if (r == 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return -1;
  }
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Makes a new connection for each request. A failed connect, write or read returns a Reply whose
// status is still 0.
Reply WebServer::request(const std::string& method, const std::string& target,
                         const std::string& body, const std::string& cookie,
                         const std::string& origin, bool upgrade,
                         const std::map<std::string, std::string>& headers) const {
  Reply reply;
  net::io_context ioc;
  beast::tcp_stream stream(ioc);
  beast::error_code ec;
  stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port_), ec);
  if (ec) return reply;
  http::request<http::string_body> req{http::string_to_verb(method), target, 11};
  req.set(http::field::host, host());
  if (!cookie.empty()) req.set(http::field::cookie, "qv_session=" + cookie);
  if (!origin.empty()) req.set(http::field::origin, origin);
  if (upgrade) {
    req.set(http::field::connection, "Upgrade");
    req.set(http::field::upgrade, "websocket");
    req.set(http::field::sec_websocket_version, "13");
    req.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
  }
  // set() replaces a field of the same name, so a test can override the host or cookie above, but
  // not the content type given to a non-empty body below.
  for (const auto& [name, value] : headers) req.set(name, value);
  if (!body.empty()) {
    req.set(http::field::content_type, "application/x-www-form-urlencoded");
    req.body() = body;
  }
  // Derives Content-Length from the body, so it has to follow the body's assignment.
  req.prepare_payload();
  http::write(stream, req, ec);
  if (ec) return reply;
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // 16 MiB; a longer body makes the read fail, and the status stays 0.
  parser.body_limit(16u << 20);
  // A HEAD answer may announce a length but sends no body; without this the read would wait for
  // it.
  parser.skip(method == "HEAD");
  http::read(stream, buffer, parser, ec);
  if (ec) return reply;
  const auto& res = parser.get();
  reply.status = static_cast<int>(res.result_int());
  for (const auto& field : res) {
    std::string name(field.name_string().data(), field.name_string().size());
    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // Of several fields with one name, the last is kept.
    reply.headers[name] = std::string(field.value().data(), field.value().size());
  }
  reply.body = res.body();
  return reply;
}

Reply WebServer::get(const std::string& target, const std::string& cookie) const {
  return request("GET", target, "", cookie);
}

Reply WebServer::post(const std::string& target, const std::string& body,
                      const std::string& cookie) const {
  return request("POST", target, body, cookie);
}

Reply WebServer::send(const std::string& method, const std::string& target, const std::string& body,
                      const std::map<std::string, std::string>& headers) const {
  return request(method, target, body, "", "", false, headers);
}

std::string WebServer::log() const {
  std::ifstream in(log_);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

int WebServer::upgrade_status(const std::string& cookie, const std::string& origin) const {
  // An accepted upgrade gives 101, which has no body, so the plain HTTP read ends with the
  // headers.
  return request("GET", "/ws", "", cookie, origin, true).status;
}

std::string WebServer::login() const {
  const Reply r = get(std::string("/?token=") + kToken);
  const auto it = r.headers.find("set-cookie");
  if (r.status != 303 || it == r.headers.end()) return "";
  const std::string& c = it->second;
  const std::size_t eq = c.find('='), semi = c.find(';');
  // "qv_session=abc; Path=/" has eq 10 and semi 14, so 3 characters from 11: "abc". With no
  // semicolon the length is huge and substr takes the rest.
  return c.substr(eq + 1, semi - eq - 1);
}

}  // namespace qv::webtest
