// One browser's HTTP connection: read a request, write its answer, until it closes or upgrades.
#include "web/connection.h"

#include <boost/asio/ssl/stream_base.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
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
      : server_(server), stream_(std::move(stream)), address_(std::move(address)) {}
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

  // Closes the socket of a connection the server has no room for.
  void drop() {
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

  // Whether the request or its answer shows a login: a live cookie, or a new one.
  bool logged_in(const Request& req, const Reply& reply) {
    if (std::visit([](const auto& res) { return res.count(http::field::set_cookie) != 0; }, reply))
      return true;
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
          refuse_upgrade(req, server_.site, static_cast<int>(server_.sessions.size()),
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
    Reply reply = answer(req, address_, server_.site);
    if (!authenticated_ && logged_in(req, reply)) {
      authenticated_ = true;
      if (in_table_) server_.connections.authenticate(entry_);
    }
    write(std::move(reply));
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
