// The web server on Boost.Beast: HTTP for the page and logins, a WebSocket per session.
#include "web/server.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Asio of this Boost uses std::exchange without including its header.
// clang-format off
#include <utility>
// clang-format on
#include <boost/asio.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

#include "platform/cp437.h"
#include "platform/keycodes.h"
#include "platform/web_link.h"
#include "web/assets.h"
#include "web/auth.h"
#include "web/request.h"

namespace qv::web {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
namespace fs = std::filesystem;

namespace {

std::string_view sv(beast::string_view s) {
  return {s.data(), s.size()};
}
beast::string_view bsv(std::string_view s) {
  return {s.data(), s.size()};
}

constexpr std::size_t kLargestKeyMessage = 256;  // 128 keys
constexpr std::size_t kMostQueuedBytes = 1u << 20;
constexpr std::size_t kLargestRequestBody = 4096;
constexpr std::size_t kLargestRequestHeader = 8192;
constexpr auto kRequestTimeout = std::chrono::seconds(30);
constexpr const char* kCookieName = "qv_session";

class Session {
 public:
  virtual ~Session() = default;
  // Ends the session: its program, its PDFs, its socket. `why` goes to the page when the
  // socket still works and `gracefully` is set.
  virtual void end(const char* why, bool gracefully) = 0;
};

struct Download {
  std::string cookie;
  std::string path;
  std::string name;
  Session* owner = nullptr;
};

struct State {
  ServerOptions opt;
  net::io_context ioc{1};
  std::optional<ssl::context> tls;
  Cookies cookies{std::chrono::minutes(30)};
  LoginThrottle throttle;
  Users users;
  std::set<Session*> sessions;
  std::map<std::string, int> per_address;
  std::map<std::string, Download> downloads;
  std::set<pid_t> children;
  // The folders of ended sessions whose program had not yet gone: removed again once it has,
  // as a report it was still writing may have landed there after the first removal.
  std::map<pid_t, std::string> folders_of_ending;
  std::string runtime_dir;
  std::string tables_js;
  std::string printer;  // the server's own QUORVANT_PRINTER, which every session then uses
  bool stopping = false;

  int per_address_limit() const { return std::max(1, (opt.max_sessions + 1) / 2); }
  bool accounts() const { return !opt.users_file.empty(); }
};

State* g = nullptr;

// ---------------------------------------------------------------------------------------
// Responses.

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

Response respond(const Request& req, http::status status, std::string_view type, std::string body) {
  Response res{status, req.version()};
  res.set(http::field::server, "quorvant-web");
  res.set(http::field::content_type, bsv(type));
  res.set("Content-Security-Policy",
          "default-src 'none'; script-src 'self'; style-src 'self'; font-src 'self'; "
          "connect-src 'self'; img-src 'self'; form-action 'self'; base-uri 'none'; "
          "frame-ancestors 'none'");
  res.set("X-Content-Type-Options", "nosniff");
  res.set("Referrer-Policy", "no-referrer");
  res.set("X-Frame-Options", "DENY");
  res.set(http::field::cache_control, "no-store");
  if (g->tls) res.set("Strict-Transport-Security", "max-age=31536000");
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

std::string message_page(std::string_view title, std::string_view text) {
  std::string s =
      "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>quorvant</title>"
      "<link rel=\"stylesheet\" href=\"/app.css\"></head><body class=\"plain\"><main><h1>";
  s += title;
  s += "</h1><p>";
  s += text;
  s += "</p></main></body></html>\n";
  return s;
}

std::string login_page(bool failed) {
  std::string s =
      "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>quorvant</title>"
      "<link rel=\"stylesheet\" href=\"/app.css\"></head><body class=\"plain\"><main>"
      "<h1>quorvant</h1>";
  if (failed) s += "<p id=\"failed\">Wrong name or password.</p>";
  s += "<form method=\"post\" action=\"/login\">"
       "<label>Name <input name=\"user\" autocomplete=\"username\" required></label>"
       "<label>Password <input name=\"password\" type=\"password\" "
       "autocomplete=\"current-password\" required></label>"
       "<button type=\"submit\">Log in</button></form></main></body></html>\n";
  return s;
}

constexpr std::string_view kHtml = "text/html; charset=utf-8";

Response refuse(const Request& req, http::status status, std::string_view text) {
  return respond(req, status, kHtml, message_page("quorvant", text));
}

Response with_cookie(Response res, const std::string& cookie) {
  std::string c = std::string(kCookieName) + "=" + cookie + "; Path=/; HttpOnly; SameSite=Strict";
  if (g->tls) c += "; Secure";
  res.set(http::field::set_cookie, c);
  return res;
}

Response see_page(const Request& req, const std::string& cookie) {
  Response res = respond(req, http::status::see_other, kHtml, "");
  res.set(http::field::location, "/");
  return with_cookie(std::move(res), cookie);
}

// The login cookie of the request, when it is a live one.
std::optional<std::string> live_cookie(const Request& req) {
  const auto it = req.find(http::field::cookie);
  if (it == req.end()) return std::nullopt;
  const std::optional<std::string> id = cookie_value(sv(it->value()), kCookieName);
  if (!id || !g->cookies.use(*id, Clock::now())) return std::nullopt;
  return id;
}

Response too_soon(const Request& req, Clock::duration wait) {
  Response res = refuse(req, http::status::too_many_requests,
                        "Too many failed attempts from this address; try again shortly.");
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
  res.set(http::field::retry_after, std::to_string(seconds));
  return res;
}

std::string safe_file_name(const std::string& name) {
  std::string out;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-';
    out.push_back(ok ? c : '_');
  }
  return out.empty() ? "report.pdf" : out;
}

Response download(const Request& req, std::string_view id) {
  const std::optional<std::string> cookie = live_cookie(req);
  const auto it = g->downloads.find(std::string(id));
  if (!cookie || it == g->downloads.end() || it->second.cookie != *cookie)
    return refuse(req, http::status::not_found, "No such report.");
  std::ifstream in(it->second.path, std::ios::binary);
  std::ostringstream body;
  body << in.rdbuf();
  if (!in) return refuse(req, http::status::not_found, "No such report.");
  Response res = respond(req, http::status::ok, "application/pdf", body.str());
  res.set(http::field::content_disposition,
          "attachment; filename=\"" + safe_file_name(it->second.name) + "\"");
  return res;
}

Response handle(const Request& req, const std::string& address) {
  const std::optional<Target> target = parse_target(sv(req.target()));
  if (!target) return refuse(req, http::status::bad_request, "Bad request.");
  const std::string& path = target->path;
  const Clock::time_point now = Clock::now();

  if (req.method() == http::verb::post && path == "/login" && g->accounts()) {
    if (const auto wait = g->throttle.wait_for(address, now); wait > Clock::duration::zero())
      return too_soon(req, wait);
    const std::optional<FormFields> form = parse_form(req.body());
    const auto user = form ? form->find("user") : FormFields::const_iterator{};
    const auto password = form ? form->find("password") : FormFields::const_iterator{};
    if (form && user != form->end() && password != form->end() &&
        g->users.verify(user->second, password->second)) {
      g->throttle.succeeded(address);
      return see_page(req, g->cookies.issue(now));
    }
    // The wait runs from the answer: hashing the password takes a while, more so on a busy
    // machine, and must not use the wait up before the client hears of the failure.
    g->throttle.failed(address, Clock::now());
    return respond(req, http::status::unauthorized, kHtml, login_page(true));
  }
  if (req.method() != http::verb::get && req.method() != http::verb::head)
    return refuse(req, http::status::method_not_allowed, "Not allowed.");

  if (path == "/") {
    if (const auto token = target->query.find("token"); token != target->query.end()) {
      if (const auto wait = g->throttle.wait_for(address, now); wait > Clock::duration::zero())
        return too_soon(req, wait);
      if (!g->accounts() && same_secret(token->second, g->opt.token)) {
        g->throttle.succeeded(address);
        return see_page(req, g->cookies.issue(now));
      }
      g->throttle.failed(address, now);
      return refuse(req, http::status::forbidden, "That access token is not valid.");
    }
    if (live_cookie(req)) {
      const Asset* page = find_asset("index.html");
      return respond(req, http::status::ok, page->type, std::string(page->body));
    }
    if (g->accounts()) return respond(req, http::status::ok, kHtml, login_page(false));
    return refuse(req, http::status::unauthorized,
                  "Open the address that quorvant-web printed when it started, token included.");
  }
  if (path == "/tables.js")
    return respond(req, http::status::ok, "text/javascript; charset=utf-8", g->tables_js);
  if (path.rfind("/download/", 0) == 0) {
    const std::string_view id = std::string_view(path).substr(10);
    if (!is_random_id(id)) return refuse(req, http::status::not_found, "No such report.");
    return download(req, id);
  }
  if (path.size() > 1 && path.find('/', 1) == std::string::npos && path != "/index.html") {
    if (const Asset* a = find_asset(std::string_view(path).substr(1)))
      return respond(req, http::status::ok, a->type, std::string(a->body));
  }
  return refuse(req, http::status::not_found, "Not found.");
}

// Why a WebSocket upgrade is refused, or nothing when it may go ahead.
std::optional<Response> check_upgrade(const Request& req, const std::string& address,
                                      std::string* cookie) {
  const std::optional<Target> target = parse_target(sv(req.target()));
  if (!target || target->path != "/ws" || !target->query.empty())
    return refuse(req, http::status::bad_request, "Bad request.");
  const std::optional<std::string> id = live_cookie(req);
  if (!id) return refuse(req, http::status::forbidden, "Not logged in.");
  if (!origin_matches_host(sv(req[http::field::origin]), sv(req[http::field::host])))
    return refuse(req, http::status::forbidden, "Wrong origin.");
  if (static_cast<int>(g->sessions.size()) >= g->opt.max_sessions)
    return refuse(req, http::status::service_unavailable, "Too many sessions.");
  if (g->per_address[address] >= g->per_address_limit())
    return refuse(req, http::status::too_many_requests, "Too many sessions from this address.");
  *cookie = *id;
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------
// One session: the browser's WebSocket on one side, the program's link on the other.

template <class Stream>
class WsSession final : public Session, public std::enable_shared_from_this<WsSession<Stream>> {
 public:
  WsSession(Stream&& stream, std::string address, std::string cookie)
      : ws_(std::move(stream)),
        link_(g->ioc),
        idle_(g->ioc),
        address_(std::move(address)),
        cookie_(std::move(cookie)) {}

  void start(Request req) {
    g->sessions.insert(this);
    ++g->per_address[address_];
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, "quorvant-web"); }));
    ws_.read_message_max(kLargestKeyMessage);
    ws_.auto_fragment(false);
    ws_.async_accept(
        req, [self = this->shared_from_this()](beast::error_code ec) { self->on_accept(ec); });
  }

  void end(const char* why, bool gracefully) override {
    if (ended_) return;
    ended_ = true;
    g->sessions.erase(this);
    if (--g->per_address[address_] <= 0) g->per_address.erase(address_);
    std::erase_if(g->downloads, [this](const auto& kv) { return kv.second.owner == this; });
    idle_.cancel();
    beast::error_code ignored;
    link_.close(ignored);
    std::error_code fs_ignored;
    if (pid_ > 0 && g->children.count(pid_)) {
      kill(pid_, SIGTERM);
      if (!dir_.empty()) g->folders_of_ending[pid_] = dir_;
    }
    if (!dir_.empty()) fs::remove_all(dir_, fs_ignored);
    if (gracefully && accepted_) {
      queue(false, std::string("{\"t\":\"end\",\"why\":\"") + why + "\"}");
      closing_ = true;
      if (!writing_) close_socket();
    } else {
      beast::get_lowest_layer(ws_).close();
    }
  }

 private:
  void on_accept(beast::error_code ec) {
    if (ec || ended_) return end("refused", false);
    accepted_ = true;
    dir_ = g->runtime_dir + "/" + random_id();
    if (mkdir(dir_.c_str(), 0700) != 0) {
      dir_.clear();
      return end("the server cannot start a session", true);
    }
    const std::string printer = g->printer.empty() ? "pdf:" + dir_ + "/" : std::string();
    std::string error;
    const Child child = start_child(g->opt.program, g->opt.folder, printer, g->opt.limits, &error);
    if (child.pid < 0) {
      std::fprintf(stderr, "quorvant-web: %s\n", error.c_str());
      return end("the server cannot start a session", true);
    }
    pid_ = child.pid;
    g->children.insert(pid_);
    link_.assign(net::local::stream_protocol(), child.fd);
    link_.non_blocking(true);
    read_link();
    read_ws();
    arm_idle();
  }

  void arm_idle() {
    idle_.expires_after(g->opt.idle);
    idle_.async_wait([self = this->shared_from_this()](beast::error_code ec) {
      if (!ec) self->end("idle", true);
    });
  }

  void read_link() {
    net::async_read(link_, net::buffer(head_),
                    [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                      self->on_link_head(ec);
                    });
  }

  void on_link_head(beast::error_code ec) {
    if (ended_) return;
    const std::size_t size = head_[0] | head_[1] << 8;
    if (ec || size == 0 || size > platform::kLargestUpdate) return end("ended", true);
    update_.resize(size);
    net::async_read(link_, net::buffer(update_),
                    [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                      if (self->ended_) return;
                      if (ec) return self->end("ended", true);
                      self->queue(true, self->update_);
                      self->look_for_reports();
                      self->read_link();
                    });
  }

  void read_ws() {
    ws_.async_read(in_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
      self->on_ws_read(ec);
    });
  }

  void on_ws_read(beast::error_code ec) {
    if (ended_) return;
    if (ec) return end("closed", false);
    const std::size_t size = in_.size();
    if (!ws_.got_binary() || size == 0 || size % 2 != 0) {
      // Not a message of this program: the socket goes, politely.
      ended_by_peer_ = true;
      ws_.async_close(websocket::close_code::policy_error,
                      [self = this->shared_from_this()](beast::error_code) {});
      return end("bad message", false);
    }
    beast::error_code wec;
    const std::size_t sent = link_.write_some(in_.data(), wec);
    in_.consume(size);
    if (wec || sent != size) return end("ended", true);  // the program stopped reading
    g->cookies.use(cookie_, Clock::now());
    arm_idle();
    read_ws();
  }

  // Reports the program finished since the last look, each announced under a new id.
  void look_for_reports() {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir_, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.empty() || name[0] == '.' || name.size() < 5 ||
          name.compare(name.size() - 4, 4, ".pdf") != 0 || !entry.is_regular_file(ec))
        continue;
      if (!known_.insert(name).second) continue;
      const std::string id = random_id();
      g->downloads[id] = Download{cookie_, entry.path().string(), name, this};
      queue(false, "{\"t\":\"pdf\",\"id\":\"" + id + "\"}");
    }
  }

  void queue(bool binary, std::string data) {
    if (beast::get_lowest_layer(ws_).socket().is_open() == false) return;
    queued_ += data.size();
    if (queued_ > kMostQueuedBytes) {
      // The browser stopped reading: drop it rather than hold its screens.
      if (!ended_) return end("slow", false);
      beast::get_lowest_layer(ws_).close();
      return;
    }
    out_.emplace_back(binary, std::move(data));
    if (!writing_) write_next();
  }

  void write_next() {
    writing_ = true;
    ws_.binary(out_.front().first);
    ws_.async_write(net::buffer(out_.front().second),
                    [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                      self->on_write(ec);
                    });
  }

  void on_write(beast::error_code ec) {
    writing_ = false;
    if (ec) {
      out_.clear();
      queued_ = 0;
      return end("closed", false);
    }
    queued_ -= out_.front().second.size();
    out_.pop_front();
    if (!out_.empty()) return write_next();
    if (closing_) close_socket();
  }

  void close_socket() {
    if (ended_by_peer_) return;
    ended_by_peer_ = true;
    ws_.async_close(websocket::close_code::normal,
                    [self = this->shared_from_this()](beast::error_code) {});
  }

  websocket::stream<Stream> ws_;
  net::local::stream_protocol::socket link_;
  net::steady_timer idle_;
  std::string address_;
  std::string cookie_;
  std::string dir_;
  pid_t pid_ = -1;
  beast::flat_buffer in_;
  std::array<unsigned char, platform::kLinkHeaderBytes> head_{};
  std::string update_;
  std::deque<std::pair<bool, std::string>> out_;
  std::size_t queued_ = 0;
  std::set<std::string> known_;
  bool writing_ = false;
  bool accepted_ = false;
  bool ended_ = false;
  bool closing_ = false;
  bool ended_by_peer_ = false;
};

// ---------------------------------------------------------------------------------------
// One HTTP connection, until it becomes a WebSocket or closes.

template <class Stream>
constexpr bool kIsTls = !std::is_same_v<Stream, beast::tcp_stream>;

template <class Stream>
class HttpConnection : public std::enable_shared_from_this<HttpConnection<Stream>> {
 public:
  HttpConnection(Stream&& stream, std::string address)
      : stream_(std::move(stream)), address_(std::move(address)) {}

  void run() {
    if constexpr (kIsTls<Stream>) {
      beast::get_lowest_layer(stream_).expires_after(kRequestTimeout);
      stream_.async_handshake(ssl::stream_base::server,
                              [self = this->shared_from_this()](beast::error_code ec) {
                                if (!ec) self->read();
                              });
    } else {
      read();
    }
  }

 private:
  void read() {
    parser_.emplace();
    parser_->header_limit(kLargestRequestHeader);
    parser_->body_limit(kLargestRequestBody);
    beast::get_lowest_layer(stream_).expires_after(kRequestTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                       self->on_read(ec);
                     });
  }

  void on_read(beast::error_code ec) {
    if (ec) return close();
    Request req = parser_->release();
    if (websocket::is_upgrade(req)) {
      std::string cookie;
      std::optional<Response> refusal = check_upgrade(req, address_, &cookie);
      if (refusal) {
        refusal->keep_alive(false);
        return write(std::move(*refusal));
      }
      std::make_shared<WsSession<Stream>>(std::move(stream_), address_, cookie)
          ->start(std::move(req));
      return;
    }
    Response res = handle(req, address_);
    res.keep_alive(req.keep_alive());
    if (req.method() == http::verb::head) {
      res.body().clear();
      res.prepare_payload();
    }
    write(std::move(res));
  }

  void write(Response res) {
    res_ = std::move(res);
    http::async_write(stream_, res_,
                      [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                        if (ec || !self->res_.keep_alive()) return self->close();
                        self->read();
                      });
  }

  void close() {
    beast::error_code ignored;
    if constexpr (kIsTls<Stream>) {
      beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(5));
      stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) {});
    } else {
      stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    }
  }

  Stream stream_;
  std::string address_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  Response res_;
};

// ---------------------------------------------------------------------------------------

void accept_next(tcp::acceptor& acceptor) {
  acceptor.async_accept(g->ioc, [&acceptor](beast::error_code ec, tcp::socket socket) {
    if (g->stopping) return;
    if (!ec) {
      beast::error_code aec;
      const auto peer = socket.remote_endpoint(aec);
      const std::string address = aec ? "?" : peer.address().to_string();
      if (g->tls) {
        std::make_shared<HttpConnection<beast::ssl_stream<beast::tcp_stream>>>(
            beast::ssl_stream<beast::tcp_stream>(std::move(socket), *g->tls), address)
            ->run();
      } else {
        std::make_shared<HttpConnection<beast::tcp_stream>>(beast::tcp_stream(std::move(socket)),
                                                            address)
            ->run();
      }
    }
    accept_next(acceptor);
  });
}

void reap_children() {
  int status = 0;
  pid_t pid;
  while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
    g->children.erase(pid);
    if (const auto it = g->folders_of_ending.find(pid); it != g->folders_of_ending.end()) {
      std::error_code ignored;
      fs::remove_all(it->second, ignored);
      g->folders_of_ending.erase(it);
    }
  }
}

void watch_children(net::signal_set& signals) {
  signals.async_wait([&signals](beast::error_code ec, int) {
    if (ec) return;
    reap_children();
    watch_children(signals);
  });
}

// The two tables the page needs from the platform layer, so that it keeps none of its own:
// the Unicode character of each code page 437 byte and the PC key code of each ASCII byte.
std::string make_tables_js() {
  std::string s = "\"use strict\";\nconst CP437 = [";
  for (int b = 0; b < 256; ++b) {
    s += std::to_string(static_cast<uint32_t>(platform::cp437_to_unicode(static_cast<uint8_t>(b))));
    s += b < 255 ? "," : "];\n";
  }
  s += "const ASCII_KEYS = [";
  for (int b = 0; b < 128; ++b) {
    s += std::to_string(keys::key_for_ascii(static_cast<uint8_t>(b)));
    s += b < 127 ? "," : "];\n";
  }
  return s;
}

std::string address_for_url(const net::ip::address& a) {
  return a.is_v6() ? "[" + a.to_string() + "]" : a.to_string();
}

}  // namespace

int serve(const ServerOptions& options) {
  State state;
  g = &state;
  state.opt = options;
  state.cookies = Cookies(options.idle);
  state.tables_js = make_tables_js();
  if (const char* p = std::getenv("QUORVANT_PRINTER"); p != nullptr && *p != '\0')
    state.printer = p;
  signal(SIGPIPE, SIG_IGN);

  if (state.accounts()) {
    std::string error;
    if (!state.users.load(options.users_file, &error)) {
      std::fprintf(stderr, "quorvant-web: %s\n", error.c_str());
      return 1;
    }
  }
  if (!options.tls_cert.empty()) {
    try {
      state.tls.emplace(ssl::context::tls_server);
      state.tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                             ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                             ssl::context::no_tlsv1_1);
      state.tls->use_certificate_chain_file(options.tls_cert);
      state.tls->use_private_key_file(options.tls_key, ssl::context::pem);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "quorvant-web: cannot use the certificate or key: %s\n", e.what());
      return 1;
    }
  }

  beast::error_code ec;
  const auto address = net::ip::make_address(options.address, ec);
  if (ec) {
    std::fprintf(stderr, "quorvant-web: \"%s\" is not an address\n", options.address.c_str());
    return 1;
  }
  tcp::acceptor acceptor(state.ioc);
  const tcp::endpoint endpoint(address, options.port);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    std::fprintf(stderr, "quorvant-web: cannot listen on %s:%u: %s\n", options.address.c_str(),
                 options.port, ec.message().c_str());
    return 1;
  }

  const char* tmp = std::getenv("TMPDIR");
  std::string runtime = std::string(tmp && *tmp ? tmp : "/tmp") + "/quorvant-web-XXXXXX";
  if (mkdtemp(runtime.data()) == nullptr) {
    std::perror("quorvant-web: cannot make a folder for the sessions' reports");
    return 1;
  }
  state.runtime_dir = runtime;

  net::signal_set children(state.ioc, SIGCHLD);
  watch_children(children);
  net::signal_set stop(state.ioc, SIGTERM, SIGINT);
  stop.async_wait([&](beast::error_code, int) {
    state.stopping = true;
    beast::error_code ignored;
    acceptor.close(ignored);
    const std::set<Session*> live = state.sessions;
    for (Session* s : live) s->end("server stopped", false);
    state.ioc.stop();
  });
  accept_next(acceptor);

  std::string url = std::string(state.tls ? "https://" : "http://") +
                    address_for_url(acceptor.local_endpoint().address()) + ":" +
                    std::to_string(acceptor.local_endpoint().port()) + "/";
  if (!state.accounts()) url += "?token=" + options.token;
  std::printf("%s\n", url.c_str());
  std::fflush(stdout);

  state.ioc.run();

  // Every program is asked to end; those that do not within a few seconds are made to.
  for (pid_t pid : state.children) kill(pid, SIGTERM);
  const auto deadline = Clock::now() + std::chrono::seconds(3);
  while (!state.children.empty() && Clock::now() < deadline) {
    reap_children();
    if (!state.children.empty()) usleep(10000);
  }
  for (pid_t pid : state.children) kill(pid, SIGKILL);
  while (!state.children.empty()) {
    const pid_t pid = waitpid(-1, nullptr, 0);
    if (pid < 0) break;
    state.children.erase(pid);
  }
  std::error_code fec;
  fs::remove_all(state.runtime_dir, fec);
  g = nullptr;
  return 0;
}

}  // namespace qv::web
