// A WebSocket client of a quorvant-web session for the tests: keys out, the screen kept.
#pragma once

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/keycodes.h"
#include "platform/web_link.h"
#include "support/web_server_process.h"
#include "web/net.h"

namespace qv::webtest {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// A WebSocket client of /ws; the screen kept as the updates arrive.
class Client {
 public:
  Client(const WebServer& server, const std::string& cookie, const std::string& origin,
         const std::string& target = "/ws")
      : ws_(ioc_) {
    beast::error_code ec;
    ws_.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), server.port()), ec);
    if (ec) return;
    ws_.set_option(websocket::stream_base::decorator([&](websocket::request_type& req) {
      if (!cookie.empty()) req.set(http::field::cookie, "qv_session=" + cookie);
      if (!origin.empty()) req.set(http::field::origin, origin);
    }));
    websocket::response_type res;
    ws_.handshake(res, server.host(), target, ec);
    open_ = !ec;
    // This Beast keeps a refusal's status to itself: ask again over plain HTTP.
    status_ = open_ ? static_cast<int>(res.result_int()) : server.upgrade_status(cookie, origin);
  }

  bool open() const { return open_; }
  int status() const { return status_; }

  bool send_binary(const std::string& bytes) {
    beast::error_code ec;
    ws_.binary(true);
    ws_.write(net::buffer(bytes), ec);
    return !ec;
  }
  bool send_text(const std::string& text) {
    beast::error_code ec;
    ws_.binary(false);
    ws_.write(net::buffer(text), ec);
    return !ec;
  }
  bool send_keys(std::initializer_list<uint16_t> keys) {
    std::string b;
    for (uint16_t k : keys) {
      b.push_back(static_cast<char>(k & 0xFF));
      b.push_back(static_cast<char>(k >> 8));
    }
    return send_binary(b);
  }
  bool type(const std::string& text) {
    for (char c : text)
      if (!send_keys({keys::key_for_ascii(static_cast<uint8_t>(c))})) return false;
    return true;
  }

  // Reads one message into the screen or the notes; false when the socket closed.
  bool read_one() {
    beast::flat_buffer buffer;
    beast::error_code ec = net::error::timed_out;
    bool done = false;
    ws_.async_read(buffer, [&](beast::error_code e, std::size_t) {
      ec = e;
      done = true;
    });
    // No read waits for ever, whatever the server does: after 30 s the socket goes.
    ioc_.restart();
    ioc_.run_for(std::chrono::seconds(30));
    if (!done) {
      beast::error_code ignored;
      ws_.next_layer().close(ignored);
      ioc_.restart();
      ioc_.run_for(std::chrono::seconds(5));
      closed_with_ = -2;
      return false;
    }
    if (ec) {
      closed_with_ = ws_.reason().code;
      return false;
    }
    const std::string data = beast::buffers_to_string(buffer.data());
    if (!ws_.got_binary()) {
      notes_.push_back(data);
      return true;
    }
    if (data.size() < 3 || data[0] != 'U') return false;
    for (std::size_t at = 3; at + 4 <= data.size();) {
      const int first = static_cast<uint8_t>(data[at]) | static_cast<uint8_t>(data[at + 1]) << 8;
      const int count = static_cast<uint8_t>(data[at + 2]) | static_cast<uint8_t>(data[at + 3])
                                                                 << 8;
      at += 4;
      const int cells = count & platform::kRunCountMask;
      if (first + cells > 2000) return false;
      if (count & platform::kRunRepeated) {
        if (at + 2 > data.size()) return false;
        screen_.replace(first, cells, cells, data[at]);
        at += 2;
      } else if (count & platform::kRunOneAttribute) {
        if (at + 1 + cells > data.size()) return false;
        screen_.replace(first, cells, data, at + 1, cells);
        at += 1 + cells;
      } else {
        if (at + 2 * cells > data.size()) return false;
        for (int i = 0; i < cells; ++i, at += 2) screen_[first + i] = data[at];
      }
    }
    return true;
  }

  // Reads until `text` stands on 1-based `row`, the socket closes or the deadline passes.
  bool wait_for_text(int row, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (row_text(row).find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline || !read_one()) return false;
    }
    return true;
  }
  // Reads until a note containing `text` arrives; that note.
  std::optional<std::string> wait_for_note(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      for (const std::string& n : notes_)
        if (n.find(text) != std::string::npos) return n;
      if (std::chrono::steady_clock::now() > deadline || !read_one()) return std::nullopt;
    }
  }
  const std::vector<std::string>& notes() const { return notes_; }
  bool has_note(const std::string& text) const {
    for (const std::string& n : notes_)
      if (n.find(text) != std::string::npos) return true;
    return false;
  }

  // Reads until the socket closes; its close code.
  int wait_for_close() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (read_one())
      if (std::chrono::steady_clock::now() > deadline) return -1;
    return closed_with_;
  }

  // Reads until `text` no longer stands on 1-based `row`.
  bool wait_until_row_lacks(int row, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (row_text(row).find(text) != std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline || !read_one()) return false;
    }
    return true;
  }

  // Reads until `text` stands anywhere on the screen.
  bool wait_for_screen(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (screen_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline || !read_one()) return false;
    }
    return true;
  }

  std::string row_text(int row) const { return screen_.substr((row - 1) * 80, 80); }

 private:
  net::io_context ioc_;
  websocket::stream<tcp::socket> ws_;
  bool open_ = false;
  int status_ = 0;
  int closed_with_ = 0;
  std::string screen_ = std::string(2000, ' ');
  std::vector<std::string> notes_;
};

// Types the worked loan on the entry screen and waits for its results screen.
inline bool to_worked_results(Client& c) {
  c.send_keys({keys::kDown});
  c.type("100000\r");
  c.send_keys({keys::kDown, keys::kDown});
  c.type("360\r10\r");
  c.send_keys({keys::kF9});
  if (!c.wait_for_text(15, "877.57")) return false;
  c.send_keys({keys::kF9});
  return c.wait_for_text(13, "215,929.06");
}

}  // namespace qv::webtest
