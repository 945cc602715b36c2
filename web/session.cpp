// A browser session: its WebSocket on one side, its program's link on the other.
#include "web/session.h"

#include <signal.h>
#include <sys/stat.h>

#include <array>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string_view>

#include "platform/web_link.h"
#include "web/auth.h"
#include "web/child.h"

namespace qv::web {

namespace websocket = beast::websocket;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kLargestKeyMessage = 256;  // 128 keys, or 42 typed characters
constexpr std::size_t kMostQueuedBytes = 1u << 20;

// `text` as the inside of a JSON string.
std::string json_text(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b < 0x20) {
      constexpr const char* kHex = "0123456789abcdef";
      out += "\\u00";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += c;
    }
  }
  return out;
}

template <class Stream>
class WsSession final : public Session, public std::enable_shared_from_this<WsSession<Stream>> {
 public:
  WsSession(Stream&& stream, std::string address, std::string cookie, ServerState& server)
      : server_(server),
        ws_(std::move(stream)),
        link_(server.ioc),
        idle_(server.ioc),
        address_(std::move(address)),
        cookie_(std::move(cookie)) {}

  void start(Request req, std::string early) {
    server_.sessions.insert(this);
    ++server_.per_address[address_];
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, "quorvant-web"); }));
    ws_.read_message_max(kLargestKeyMessage);
    ws_.auto_fragment(false);
    auto accepted = [self = this->shared_from_this()](beast::error_code ec) {
      self->on_accept(ec);
    };
    if (early.empty()) return ws_.async_accept(req, std::move(accepted));
    // This Beast takes bytes already read only with the request itself, so it reads it again
    // from them; the frames behind it stay in the stream's buffer.
    std::ostringstream text;
    text << req;
    early.insert(0, text.str());
    ws_.async_accept(net::buffer(early), std::move(accepted));
  }

  const std::string& cookie() const override { return cookie_; }

  void end(const char* why, bool gracefully) override {
    if (ended_) return;
    ended_ = true;
    server_.sessions.erase(this);
    if (--server_.per_address[address_] <= 0) server_.per_address.erase(address_);
    std::erase_if(server_.site.downloads,
                  [this](const auto& kv) { return kv.second.owner == this; });
    idle_.cancel();
    beast::error_code ignored;
    link_.close(ignored);
    std::error_code fs_ignored;
    if (pid_ > 0 && server_.children.running(pid_)) {
      kill(pid_, SIGTERM);
      if (!dir_.empty()) server_.children.remove_when_gone(pid_, dir_);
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
    dir_ = server_.runtime_dir + "/" + random_id();
    if (mkdir(dir_.c_str(), 0700) != 0) {
      dir_.clear();
      return end("the server cannot start a session", true);
    }
    const std::string printer = server_.printer.empty() ? "pdf:" + dir_ + "/" : std::string();
    std::string error;
    const Child child =
        start_child(server_.opt.program, server_.opt.folder, printer,
                    server_.site.cookies.user_of(cookie_), server_.opt.limits, &error);
    if (child.pid < 0) {
      std::fprintf(stderr, "quorvant-web: %s\n", error.c_str());
      return end("the server cannot start a session", true);
    }
    pid_ = child.pid;
    server_.children.add(pid_);
    link_.assign(net::local::stream_protocol(), child.fd);
    link_.non_blocking(true);
    read_link();
    read_ws();
    arm_idle();
  }

  void arm_idle() {
    idle_.expires_after(server_.opt.idle);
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
                      if (self->update_.size() == 1 && self->update_[0] == platform::kBellFrame)
                        self->queue(false, "{\"t\":\"bell\"}");
                      else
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
    const std::string_view keys(static_cast<const char*>(in_.data().data()), size);
    if (!ws_.got_binary() || !platform::valid_key_message(keys)) {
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
    server_.site.cookies.use(cookie_, Clock::now());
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
      server_.site.downloads[id] = Download{cookie_, entry.path().string(), name, this};
      queue(false, "{\"t\":\"pdf\",\"id\":\"" + id + "\",\"text\":\"" +
                       json_text(link_text(download_name(name))) + "\"}");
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

  ServerState& server_;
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

}  // namespace

void start_session(beast::tcp_stream&& stream, Request req, std::string early, std::string address,
                   std::string cookie, ServerState& server) {
  std::make_shared<WsSession<beast::tcp_stream>>(std::move(stream), std::move(address),
                                                 std::move(cookie), server)
      ->start(std::move(req), std::move(early));
}

void start_session(beast::ssl_stream<beast::tcp_stream>&& stream, Request req, std::string early,
                   std::string address, std::string cookie, ServerState& server) {
  std::make_shared<WsSession<beast::ssl_stream<beast::tcp_stream>>>(
      std::move(stream), std::move(address), std::move(cookie), server)
      ->start(std::move(req), std::move(early));
}

}  // namespace qv::web
