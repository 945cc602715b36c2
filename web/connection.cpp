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

#include "web/routes.h"
#include "web/session.h"

namespace qv::web {

namespace websocket = beast::websocket;

namespace {

constexpr std::size_t kLargestRequestBody = 4096;
constexpr std::size_t kLargestRequestHeader = 8192;
constexpr auto kRequestTimeout = std::chrono::seconds(30);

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
      const auto from = server_.per_address.find(address_);
      std::optional<Response> refusal =
          refuse_upgrade(req, address_, server_.site, static_cast<int>(server_.sessions.size()),
                         from == server_.per_address.end() ? 0 : from->second, &cookie);
      if (refusal) {
        refusal->keep_alive(false);
        return write(std::move(*refusal));
      }
      start_session(std::move(stream_), std::move(req), address_, cookie, server_);
      return;
    }
    answer(req, address_, server_.site,
           [self = this->shared_from_this()](Answer a) { self->send(std::move(a)); });
  }

  // A failed login's answer waits on this connection's own timer, which holds back only this
  // client's next try, never the I/O thread.
  void send(Answer a) {
    if (a.hold <= Clock::duration::zero()) return write(std::move(a.reply));
    hold_.expires_after(a.hold);
    hold_.async_wait(
        [self = this->shared_from_this(), reply = std::move(a.reply)](beast::error_code) mutable {
          if (self->peer_gone_) return;  // the socket closes with the connection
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
};

}  // namespace

void start_connection(tcp::socket socket, std::string address, ServerState& server) {
  if (server.tls) {
    std::make_shared<HttpConnection<beast::ssl_stream<beast::tcp_stream>>>(
        beast::ssl_stream<beast::tcp_stream>(std::move(socket), *server.tls), std::move(address),
        server)
        ->run();
  } else {
    std::make_shared<HttpConnection<beast::tcp_stream>>(beast::tcp_stream(std::move(socket)),
                                                        std::move(address), server)
        ->run();
  }
}

}  // namespace qv::web
