// The server's security cases against the real server: tokens, cookies, Origin, frames,
// downloads and paths, with a plain Beast client standing in for the browser.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>

// clang-format off
#include <utility>
// clang-format on
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/keycodes.h"
#include "web/web_server.h"

namespace qv::webtest {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// A WebSocket client of /ws; the screen kept as the updates arrive.
class Client {
 public:
  Client(const WebServer& server, const std::string& cookie, const std::string& origin)
      : ws_(ioc_) {
    beast::error_code ec;
    ws_.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), server.port()), ec);
    if (ec) return;
    // No read waits for ever, whatever the server does.
    timeval limit{30, 0};
    setsockopt(ws_.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ws_.set_option(websocket::stream_base::decorator([&](websocket::request_type& req) {
      if (!cookie.empty()) req.set(http::field::cookie, "qv_session=" + cookie);
      if (!origin.empty()) req.set(http::field::origin, origin);
    }));
    websocket::response_type res;
    ws_.handshake(res, server.host(), "/ws", ec);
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
    beast::error_code ec;
    ws_.read(buffer, ec);
    if (ec) {
      closed_with_ = ws_.reason().code;
      return false;
    }
    const std::string data = beast::buffers_to_string(buffer.data());
    if (!ws_.got_binary()) {
      notes_.push_back(data);
      return true;
    }
    EXPECT_GE(data.size(), 3u);
    for (std::size_t at = 3; at + 4 <= data.size();) {
      const int first = static_cast<uint8_t>(data[at]) | static_cast<uint8_t>(data[at + 1]) << 8;
      const int count = static_cast<uint8_t>(data[at + 2]) | static_cast<uint8_t>(data[at + 3])
                                                                 << 8;
      at += 4;
      for (int i = 0; i < count; ++i, at += 2) screen_[first + i] = data[at];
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
  // Reads until the socket closes; its close code.
  int wait_for_close() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (read_one())
      if (std::chrono::steady_clock::now() > deadline) return -1;
    return closed_with_;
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

std::string origin_of(const WebServer& s) {
  return "http://" + s.host();
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.started()); }
  WebServer server;
};

TEST_F(ServerTest, WithoutTokenOrCookieNothingOpens) {
  EXPECT_EQ(server.get("/").status, 401);
  EXPECT_EQ(server.get("/?token=wrong-token-0123456789").status, 403);
  EXPECT_EQ(server.get("/", "0123456789abcdef0123456789abcdef").status, 401);
  Client none(server, "", origin_of(server));
  EXPECT_FALSE(none.open());
  EXPECT_EQ(none.status(), 403);
  Client forged(server, "0123456789abcdef0123456789abcdef", origin_of(server));
  EXPECT_FALSE(forged.open());
  EXPECT_EQ(forged.status(), 403);
}

TEST_F(ServerTest, TheTokenGivesACookieThatOpensThePage) {
  const Reply r = server.get(std::string("/?token=") + kToken);
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(r.headers.at("location"), "/");  // the token leaves the address bar
  const std::string& cookie = r.headers.at("set-cookie");
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
  EXPECT_EQ(cookie.find("Secure"), std::string::npos);  // plain HTTP on loopback
  const std::string id = server.login();
  ASSERT_EQ(id.size(), 32u);
  const Reply page = server.get("/", id);
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("id=\"screen\""), std::string::npos);
  const std::string& csp = page.headers.at("content-security-policy");
  EXPECT_NE(csp.find("script-src 'self'"), std::string::npos);
  EXPECT_EQ(csp.find("unsafe-inline"), std::string::npos);
  EXPECT_EQ(page.headers.at("x-content-type-options"), "nosniff");
  EXPECT_EQ(page.headers.at("cache-control"), "no-store");
  // No script in the page itself, which the policy would refuse anyway.
  EXPECT_EQ(page.body.find("<script>"), std::string::npos);
}

TEST_F(ServerTest, TheUpgradeNeedsTheOriginOfTheHost) {
  const std::string id = server.login();
  for (const std::string& origin :
       {std::string("http://evil.example"), std::string("http://127.0.0.1:1"), std::string("null"),
        std::string()}) {
    Client c(server, id, origin);
    EXPECT_FALSE(c.open()) << origin;
    EXPECT_EQ(c.status(), 403) << origin;
  }
  Client good(server, id, origin_of(server));
  ASSERT_TRUE(good.open());
  EXPECT_EQ(good.status(), 101);
  EXPECT_TRUE(good.wait_for_screen("Esc"));  // the entry screen's footer
}

TEST_F(ServerTest, OversizedOrMalformedMessagesCloseTheSocket) {
  const std::string id = server.login();
  struct Case {
    const char* what;
    bool binary;
    std::string bytes;
    int code;
  };
  const Case cases[] = {
      {"a frame over the limit", true, std::string(4096, 'x'), 1009},
      {"a text message", false, "{\"t\":\"key\"}", 1008},
      {"half a key code", true, std::string(3, 'x'), 1008},
      {"an empty message", true, std::string(), 1008},
  };
  for (const Case& c : cases) {
    Client client(server, id, origin_of(server));
    ASSERT_TRUE(client.open()) << c.what;
    ASSERT_TRUE(client.read_one()) << c.what;
    if (c.binary)
      client.send_binary(c.bytes);
    else
      client.send_text(c.bytes);
    EXPECT_EQ(client.wait_for_close(), c.code) << c.what;
  }
}

TEST_F(ServerTest, PathsInTheRequestAreRefused) {
  const std::string id = server.login();
  for (const char* target :
       {"/?file=/etc/passwd", "/download/..%2F..%2Fetc%2Fpasswd", "/download/../../etc/passwd",
        "/app.js?x=../x", "/%2e%2e/QUORVANT.CFG", "/?token=..%2F", "//etc/passwd"}) {
    EXPECT_EQ(server.get(target, id).status, 400) << target;
  }
  for (const char* target :
       {"/QUORVANT.SCN", "/QUORVANT.CFG", "/etc/passwd", "/download/x", "/download/QUORVANT.SCN"}) {
    EXPECT_EQ(server.get(target, id).status, 404) << target;
  }
}

TEST_F(ServerTest, AReportDownloadsOnlyWithItsOwnSessionsCookie) {
  const std::string id = server.login();
  const std::string other = server.login();
  ASSERT_NE(id, other);
  Client c(server, id, origin_of(server));
  ASSERT_TRUE(c.open());
  ASSERT_TRUE(c.wait_for_screen("Esc"));
  c.send_keys({keys::kDown});
  c.type("100000\r");
  c.send_keys({keys::kDown, keys::kDown});
  c.type("360\r10\r");
  c.send_keys({keys::kF9});
  ASSERT_TRUE(c.wait_for_text(15, "877.57"));
  c.send_keys({keys::kF9});
  ASSERT_TRUE(c.wait_for_text(13, "215,929.06"));
  c.send_keys({keys::kF9});  // the wide report, as a PDF
  const std::optional<std::string> note = c.wait_for_note("\"pdf\"");
  ASSERT_TRUE(note.has_value());
  const std::size_t at = note->find("\"id\":\"");
  ASSERT_NE(at, std::string::npos);
  const std::string download = "/download/" + note->substr(at + 6, 32);

  const Reply mine = server.get(download, id);
  EXPECT_EQ(mine.status, 200);
  EXPECT_EQ(mine.body.substr(0, 5), "%PDF-");
  EXPECT_EQ(mine.headers.at("cache-control"), "no-store");
  EXPECT_EQ(mine.headers.at("content-type"), "application/pdf");
  EXPECT_EQ(server.get(download, other).status, 404);
  EXPECT_EQ(server.get(download).status, 404);
  EXPECT_EQ(server.get("/download/0123456789abcdef0123456789abcdef", id).status, 404);
}

TEST(ServerLimits, OneAddressHoldsAtMostHalfTheSessions) {
  WebServer server({"--max-sessions", "4"});
  ASSERT_TRUE(server.started());
  const std::string id = server.login();
  Client a(server, id, "http://" + server.host());
  Client b(server, id, "http://" + server.host());
  Client c(server, id, "http://" + server.host());
  EXPECT_TRUE(a.open());
  EXPECT_TRUE(b.open());
  EXPECT_FALSE(c.open());
  EXPECT_EQ(c.status(), 429);
}

TEST(ServerLimits, FailedTokensSlowDown) {
  WebServer server;
  ASSERT_TRUE(server.started());
  EXPECT_EQ(server.get("/?token=wrong-token-0123456789").status, 403);
  // At once again: refused before the token is even looked at, the right one included.
  const Reply again = server.get(std::string("/?token=") + kToken);
  EXPECT_EQ(again.status, 429);
  EXPECT_TRUE(again.headers.count("retry-after"));
}

TEST(ServerStart, OtherAddressesNeedTlsOrAnExplicitOptOut) {
  WebServer refused({"--listen", "0.0.0.0:0"});
  EXPECT_FALSE(refused.started());
  EXPECT_EQ(refused.stop(), 2);
}

}  // namespace
}  // namespace qv::webtest
