// One browser's HTTP connection: read a request, write its answer, until it closes or upgrades.
#include "web/connection.h"

#include <sys/socket.h>

#include <boost/asio/ssl/stream_base.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <variant>

#include "web/log.h"
#include "web/request.h"
#include "web/routes.h"
#include "web/session.h"

namespace qv::web {

namespace websocket = beast::websocket;

namespace {

constexpr std::size_t kLargestRequestBody = 4096;
constexpr std::size_t kLargestRequestHeader = 8192;
// A browser sends its request at once: a connection that has not within a few seconds holds a
// descriptor for nothing, or is a slow sender keeping others out.
constexpr auto kHeadTimeout = std::chrono::seconds(5);
constexpr auto kBodyTimeout = std::chrono::seconds(5);
// A logged-in browser may keep its connection open between requests for longer.
constexpr auto kRequestTimeout = std::chrono::seconds(30);
// The name routes.cpp gives the login cookie.
constexpr std::string_view kLoginCookie = "qv_session";

template <class Stream>
constexpr bool kIsTls = !std::is_same_v<Stream, beast::tcp_stream>;

template <class Stream>
class HttpConnection : public std::enable_shared_from_this<HttpConnection<Stream>> {
 public:
  HttpConnection(Stream&& stream, std::string address, ServerState& server)
      : server_(server),
        stream_(std::move(stream)),
        address_(std::move(address)),
        hold_(stream_.get_executor()) {}
  ~HttpConnection() { leave_table(); }

  void run(ConnectionTable::Handle entry) {
    entry_ = entry;
    in_table_ = true;
    if constexpr (kIsTls<Stream>) {
      beast::get_lowest_layer(stream_).expires_after(kHeadTimeout);
      stream_.async_handshake(ssl::stream_base::server,
                              [self = this->shared_from_this()](beast::error_code ec) {
                                if (!ec) return self->read();
                                self->note_timeout(ec, "no TLS handshake");
                              });
    } else {
      read();
    }
  }

  // Closes the socket of a connection the server has no room for; a held answer goes unsent.
  void drop() {
    peer_gone_ = true;
    hold_.cancel();
    beast::error_code ignored;
    beast::get_lowest_layer(stream_).socket().close(ignored);
  }

 private:
  void read() {
    parser_.emplace();
    parser_->header_limit(kLargestRequestHeader);
    parser_->body_limit(kLargestRequestBody);
    if (in_table_) server_.connections.set_waiting(entry_, true);
    beast::get_lowest_layer(stream_).expires_after(authenticated_ ? kRequestTimeout : kHeadTimeout);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                              self->on_head(ec);
                            });
  }

  void on_head(beast::error_code ec) {
    if (ec) {
      note_timeout(ec, parser_->got_some() ? "its request too slowly" : "no request");
      return close();
    }
    if (in_table_) server_.connections.set_waiting(entry_, false);
    if (parser_->is_done()) return on_read(ec);
    beast::get_lowest_layer(stream_).expires_after(kBodyTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                       if (ec) self->note_timeout(ec, "its request's body too slowly");
                       self->on_read(ec);
                     });
  }

  // A connection without a login that timed out, logged once per address and episode.
  void note_timeout(beast::error_code ec, const char* what) {
    // One answered already and idle since is a browser keeping its connection, not a fault.
    if (ec != beast::error::timeout || authenticated_ || answered_ || !in_table_) return;
    const std::string& group = entry_->group;
    if (server_.connections.log.begins("slow " + group, std::chrono::steady_clock::now()))
      log_event("closing connections from " + log_quoted(group) + " that sent " + what +
                " within " + std::to_string(kHeadTimeout.count()) + " s");
  }

  // Whether the request shows a login: a live cookie.
  bool has_login(const Request& req) {
    const auto it = req.find(http::field::cookie);
    if (it == req.end()) return false;
    const std::optional<std::string> id = cookie_value(sv(it->value()), kLoginCookie);
    return id && server_.site.cookies.use(*id, Clock::now());
  }

  void leave_table() {
    if (!in_table_) return;
    in_table_ = false;
    server_.connections.leave(entry_);
  }

  void on_read(beast::error_code ec) {
    if (ec) return close();
    Request req = parser_->release();
    if (websocket::is_upgrade(req)) {
      std::string cookie;
      const auto from = server_.per_address.find(address_);
      std::optional<Response> refusal =
          refuse_upgrade(req, address_, server_.site, static_cast<int>(server_.sessions.size()),
                         from == server_.per_address.end() ? 0 : from->second, &cookie);
      if (refusal) {
        refusal->keep_alive(false);
        return write(std::move(*refusal));
      }
      // A session is counted on its own; what came after the request is its first frames.
      leave_table();
      std::string early = beast::buffers_to_string(buffer_.data());
      start_session(std::move(stream_), std::move(req), std::move(early), address_, cookie,
                    server_);
      return;
    }
    const bool login = !authenticated_ && has_login(req);
    answer(req, address_, server_.site,
           [self = this->shared_from_this(), login](Answer a) { self->send(std::move(a), login); });
  }

  // A failed login's answer waits on this connection's own timer, which holds back only this
  // client's next try, never the I/O thread. `login` when the request showed a live cookie.
  void send(Answer a, bool login) {
    const bool new_login = std::visit(
        [](const auto& res) { return res.count(http::field::set_cookie) != 0; }, a.reply);
    if (!authenticated_ && (login || new_login)) {
      authenticated_ = true;
      if (in_table_) server_.connections.authenticate(entry_);
    }
    if (a.hold <= Clock::duration::zero()) return write(std::move(a.reply));
    // Held, the connection no longer counts against its address's share, so that a flood of
    // wrong secrets cannot keep the right one from the same address out; past the address's
    // share of held answers, the answer goes at once.
    if (in_table_ && !server_.connections.hold(entry_)) return write(std::move(a.reply));
    hold_.expires_after(a.hold);
    hold_.async_wait(
        [self = this->shared_from_this(), reply = std::move(a.reply)](beast::error_code) mutable {
          if (self->peer_gone_) return;  // the socket closes with the connection
          // Back in its address's share; when that is full, the connection ends with its answer.
          if (self->in_table_ && !self->server_.connections.release(self->entry_))
            std::visit([](auto& res) { res.keep_alive(false); }, reply);
          beast::get_lowest_layer(self->stream_).expires_after(kRequestTimeout);
          self->write(std::move(reply));
        });
    watch_peer();
  }

  // A client that hangs up while its answer is held gives its socket back at once, so that a
  // flood of failed logins cannot hold the server's files for the length of their waits.
  void watch_peer() {
    tcp::socket& socket = beast::get_lowest_layer(stream_).socket();
    socket.async_wait(
        tcp::socket::wait_read, [self = this->shared_from_this()](beast::error_code ec) {
          if (ec) return;
          char byte;
          const ssize_t n = ::recv(beast::get_lowest_layer(self->stream_).socket().native_handle(),
                                   &byte, 1, MSG_PEEK | MSG_DONTWAIT);
          if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            self->peer_gone_ = true;
            self->hold_.cancel();
          }
          // Anything else is the client's next request, read once the answer is sent.
        });
  }

  void write(Reply reply) {
    answered_ = true;
    reply_ = std::move(reply);
    std::visit(
        [this](auto& res) {
          http::async_write(stream_, res,
                            [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                              if (ec || !self->keeps_alive()) return self->close();
                              self->read();
                            });
        },
        reply_);
  }

  bool keeps_alive() const {
    return std::visit([](const auto& res) { return res.keep_alive(); }, reply_);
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

  ServerState& server_;
  Stream stream_;
  std::string address_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  Reply reply_;
  net::steady_timer hold_;
  bool peer_gone_ = false;
  ConnectionTable::Handle entry_;
  bool in_table_ = false;
  bool authenticated_ = false;
  bool answered_ = false;
};

template <class Stream>
void admit(std::shared_ptr<HttpConnection<Stream>> connection, const std::string& group,
           ServerState& server) {
  ConnectionTable::Handle entry;
  const std::weak_ptr<HttpConnection<Stream>> weak = connection;
  const auto drop = [weak] {
    if (const auto c = weak.lock()) c->drop();
  };
  // Refused: the socket closes with the connection, which goes out of scope.
  if (server.connections.admit(group, drop, &entry)) connection->run(entry);
}

}  // namespace

void start_connection(tcp::socket socket, std::string address, const std::string& group,
                      ServerState& server) {
  if (server.tls) {
    admit(std::make_shared<HttpConnection<beast::ssl_stream<beast::tcp_stream>>>(
              beast::ssl_stream<beast::tcp_stream>(std::move(socket), *server.tls),
              std::move(address), server),
          group, server);
  } else {
    admit(std::make_shared<HttpConnection<beast::tcp_stream>>(beast::tcp_stream(std::move(socket)),
                                                              std::move(address), server),
          group, server);
  }
}

}  // namespace qv::web
