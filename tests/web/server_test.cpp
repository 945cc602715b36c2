// The server's security cases against the real server: tokens, cookies, Origin, frames,
// downloads and paths, with a plain Beast client standing in for the browser.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>

// clang-format off
#include <utility>
// clang-format on
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/keycodes.h"
#include "support/web_server_process.h"
#include "support/web_session_client.h"

namespace qv::webtest {
namespace {

// Starts the real server as a process and checks over real sockets what it lets in and what it
// refuses. Plain requests go through the server object's get() and send(); WebSocket sessions go
// through Client, whose open() makes the upgrade and whose status() gives the HTTP answer to it. A
// session begins with login(), and the id it returns then serves as the cookie, for an upgrade
// together with an Origin such as the one built here. Cases about failed logins read the server's
// log through times_logged(), often polled by eventually(), because another process writes that
// log.
std::string origin_of(const WebServer& s) {
  return "http://" + s.host();
}

class ServerTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so no case runs against a server that
  // did not start.
  void SetUp() override { ASSERT_TRUE(server.started()); }
  WebServer server;
};

TEST_F(ServerTest, WithoutTokenOrCookieNothingOpens) {
  EXPECT_EQ(server.get("/").status, 401);
  EXPECT_EQ(server.get("/?token=wrong-token-0123456789").status, 403);
  // The made-up id has the 32 characters of a real one, so its refusal does not rest on the
  // length.
  EXPECT_EQ(server.get("/", "0123456789abcdef0123456789abcdef").status, 401);
  Client none(server, "", origin_of(server));
  EXPECT_FALSE(none.open());
  EXPECT_EQ(none.status(), 403);
  // The Origin is the right one here, which leaves the unknown cookie as the reason for the 403.
  Client forged(server, "0123456789abcdef0123456789abcdef", origin_of(server));
  EXPECT_FALSE(forged.open());
  EXPECT_EQ(forged.status(), 403);
}

TEST_F(ServerTest, TheTokenGivesACookieThatOpensThePage) {
  const Reply r = server.get(std::string("/?token=") + kToken);
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(r.headers.at("location"), "/");  // the token leaves the address bar
  // at() throws when the header is absent and gtest reports that as a failure, so a missing header
  // cannot pass unnoticed.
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
  // Appending ".evil.example" or "1" keeps the right origin as a prefix, so a comparison of the
  // beginning alone would let those two through. The last two differ from it just in the scheme or
  // in the port, by one.
  for (const std::string& origin :
       {std::string("http://evil.example"), std::string("http://127.0.0.1:1"), std::string("null"),
        std::string(), origin_of(server) + ".evil.example", origin_of(server) + "1",
        "https://" + server.host(), "http://127.0.0.1:" + std::to_string(server.port() + 1)}) {
    Client c(server, id, origin);
    EXPECT_FALSE(c.open()) << origin;
    EXPECT_EQ(c.status(), 403) << origin;
  }
  // The id is the one refused eight times above: a refused upgrade does not use up the session.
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
  // WebSocket code 1009 means a message too big, 1008 a policy violation. A key code takes two
  // bytes, so three bytes are one and a half. A typed character is the code 0 and then four bytes,
  // lowest first: 00 00 11 00 is 0x110000, one past the last Unicode value, 0x10FFFF. The strings
  // holding zero bytes need their explicit length, since otherwise they would end at the first
  // zero.
  const Case cases[] = {
      {"a frame over the limit", true, std::string(4096, 'x'), 1009},
      {"a text message", false, "{\"t\":\"key\"}", 1008},
      {"half a key code", true, std::string(3, 'x'), 1008},
      {"an empty message", true, std::string(), 1008},
      {"a typed character cut short", true, std::string("\0\0\x01\x01", 4), 1008},
      {"a typed character beyond Unicode", true, std::string("\0\0\0\0\x11\0", 6), 1008},
  };
  for (const Case& c : cases) {
    // Each case ends with a closed socket, so the next one needs a new connection; the login is
    // shared.
    Client client(server, id, origin_of(server));
    ASSERT_TRUE(client.open()) << c.what;
    // A first message from the server shows that the session is running before the bad message
    // goes out.
    ASSERT_TRUE(client.read_one()) << c.what;
    if (c.binary)
      client.send_binary(c.bytes);
    else
      client.send_text(c.bytes);
    EXPECT_EQ(client.wait_for_close(), c.code) << c.what;
  }
}

TEST_F(ServerTest, ALetterOutsideThePcSetGoesInAsItsNearestPcLetterWithTheNote) {
  Client c(server, server.login(), origin_of(server));
  ASSERT_TRUE(c.open());
  ASSERT_TRUE(c.wait_for_screen("Esc"));
  // No bell has come yet, so the one awaited at the end stems from what is typed below.
  EXPECT_FALSE(c.has_note("bell"));
  c.type("Jo");
  // a with tilde as the page sends it: the code no key has, then U+00E3 in 32 bits.
  c.send_binary(std::string("\0\0\xe3\0\0\0", 6));
  EXPECT_TRUE(c.wait_for_text(5, "Joa"));
  EXPECT_TRUE(c.wait_for_text(24, "not in the PC character set: typed as \"a\""));
  // The euro sign has no PC letter: refused, with its own note.
  c.send_binary(std::string("\0\0\xac\x20\0\0", 6));
  // After the two zero bytes of the code, AC 20 00 00 read lowest byte first is 0x20AC.
  EXPECT_TRUE(c.wait_for_text(24, "That character is not in the PC character set: not typed"));
  EXPECT_TRUE(c.wait_for_note("{\"t\":\"bell\"}").has_value());  // the bell, as a message
  // The underscore directly after "Joa" shows that the refused character added nothing to the
  // field.
  EXPECT_TRUE(c.wait_for_text(5, "Joa_"));
}

TEST_F(ServerTest, PathsInTheRequestAreRefused) {
  const std::string id = server.login();
  // The session is valid, so the form of the target alone brings the 400. The query counts as well
  // as the path: "/?token=..%2F" gets 400, not the 403 of an ordinary wrong token.
  for (const char* target :
       {"/?file=/etc/passwd", "/download/..%2F..%2Fetc%2Fpasswd", "/download/../../etc/passwd",
        "/app.js?x=../x", "/%2e%2e/QUORVANT.CFG", "/?token=..%2F", "//etc/passwd"}) {
    EXPECT_EQ(server.get(target, id).status, 400) << target;
  }
  // These targets are well formed but name nothing that is served, hence 404 instead of 400.
  for (const char* target :
       {"/QUORVANT.SCN", "/QUORVANT.CFG", "/etc/passwd", "/download/x", "/download/QUORVANT.SCN"}) {
    EXPECT_EQ(server.get(target, id).status, 404) << target;
  }
}

TEST_F(ServerTest, AReportDownloadsOnlyWithItsOwnSessionsCookie) {
  const std::string id = server.login();
  const std::string other = server.login();
  // With equal ids the check with the other session's cookie further down would prove nothing.
  ASSERT_NE(id, other);
  Client c(server, id, origin_of(server));
  ASSERT_TRUE(c.open());
  ASSERT_TRUE(c.wait_for_screen("Esc"));
  c.send_keys({keys::kDown});
  c.type("100000\r");
  c.send_keys({keys::kDown, keys::kDown});
  c.type("360\r10\r");
  c.send_keys({keys::kF9});
  // F9 leads to a different result each time, so a figure of the current screen is awaited before
  // the key is sent again.
  ASSERT_TRUE(c.wait_for_text(15, "877.57"));
  c.send_keys({keys::kF9});
  ASSERT_TRUE(c.wait_for_text(13, "215,929.06"));
  c.send_keys({keys::kF9});  // the wide report, as a PDF
  const std::optional<std::string> note = c.wait_for_note("\"pdf\"");
  ASSERT_TRUE(note.has_value());
  // The searched text is six characters long, so at + 6 is where the 32-character id begins.
  const std::size_t at = note->find("\"id\":\"");
  ASSERT_NE(at, std::string::npos);
  const std::string download = "/download/" + note->substr(at + 6, 32);

  const Reply mine = server.get(download, id);
  EXPECT_EQ(mine.status, 200);
  EXPECT_EQ(mine.body.substr(0, 5), "%PDF-");
  EXPECT_EQ(mine.headers.at("cache-control"), "no-store");
  EXPECT_EQ(mine.headers.at("content-type"), "application/pdf");
  // HEAD must announce the length that GET delivered while sending no body. Its 200 also shows
  // that the first download did not use the report up.
  const Reply head = server.send("HEAD", download, "", {{"Cookie", "qv_session=" + id}});
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers.at("content-length"), std::to_string(mine.body.size()));
  EXPECT_EQ(head.body, "");
  // Another session, no session and an unknown id all get the same 404, so the answer does not
  // tell whether a report exists.
  EXPECT_EQ(server.get(download, other).status, 404);
  EXPECT_EQ(server.get(download).status, 404);
  EXPECT_EQ(server.get("/download/0123456789abcdef0123456789abcdef", id).status, 404);
}

TEST(ServerLimits, OneAddressHoldsAtMostHalfTheSessions) {
  // Half of 4 is 2: the first two connections from this address open and the third gets 429,
  // although two places are still free.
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

// How many times the server's log holds `text`.
int times_logged(const WebServer& server, const std::string& text) {
  // One copy of the log is searched, so lines the server adds meanwhile cannot disturb the count.
  const std::string log = server.log();
  int n = 0;
  // The search goes on one character after the last match, so overlapping matches count too: "aa"
  // is found twice in "aaa".
  for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

// Polls f every 20 ms until it holds or about 30 s have passed. f runs at least once and perhaps
// many times, so it must bear repetition. The deadline is looked at after a failed try, so a
// condition that already holds returns true without sleeping.
template <class F>
bool eventually(F f) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!f()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST(ServerLogins, TheRightTokenGetsInDuringAFloodOfWrongOnesFromItsOwnAddress) {
  WebServer server;
  ASSERT_TRUE(server.started());
  // Four threads send wrong tokens from 127.0.0.1 without waiting for the answers, each at
  // most 1000 and for at most 30 s, until the right token has been tried.
  std::atomic<bool> stop{false};
  std::atomic<int> sent{0};
  std::vector<std::thread> flood;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int t = 0; t < 4; ++t)
    flood.emplace_back([&] {
      for (int i = 0; !stop; ++i) {
        if (i == 1000 || std::chrono::steady_clock::now() > until) return;
        // The context and stream live for one round, so the connection closes at its end with the
        // answer unread.
        boost::asio::io_context ioc;
        boost::beast::tcp_stream stream(ioc);
        boost::beast::error_code ec;
        stream.connect({boost::asio::ip::make_address("127.0.0.1"), server.port()}, ec);
        // A failed connection still counts towards the 1000, because continue runs ++i.
        if (ec) continue;
        const std::string req =
            "GET /?token=wrong-token-0123456789 HTTP/1.1\r\nHost: " + server.host() + "\r\n\r\n";
        boost::asio::write(stream, boost::asio::buffer(req), ec);
        if (!ec) ++sent;
      }
    });
  // Twenty logged failures show that the flood is under way before the right token is tried.
  ASSERT_TRUE(eventually([&] { return times_logged(server, "failed login token") >= 20; }));
  int in = 0;
  for (int i = 0; i < 10; ++i) in += !server.login().empty();
  // Counted before stop is set, so these failures fell in the time when the flood was running.
  const int failed_before = times_logged(server, "failed login token from 127.0.0.1");
  stop = true;
  for (std::thread& t : flood) t.join();
  EXPECT_EQ(in, 10);  // every time, at once, with no wait to sit out
  EXPECT_GE(failed_before, 20);
  // The prefix right before "login" keeps the "failed login token" lines out of this count.
  EXPECT_EQ(times_logged(server, "quorvant-web: login token from 127.0.0.1"), 10);
  // The server was still answering the flood when the right token came.
  const std::string log = server.log();
  // The first success must stand before the last failure. With no success logged, find gives npos,
  // the largest value, and the check fails.
  EXPECT_LT(log.find("quorvant-web: login token"), log.rfind("failed login token"));
  EXPECT_EQ(server.log().find(kToken), std::string::npos);  // the secret is never logged
  // The flood's clients hung up: their sockets go at once, not when their waits of up to a
  // minute end.
  const auto open_files = [&] {
    const std::filesystem::path fds = "/proc/" + std::to_string(server.pid()) + "/fd";
    // /proc lists one entry for each open descriptor of the server, so the distance between the
    // iterators is their number.
    return std::distance(std::filesystem::directory_iterator(fds),
                         std::filesystem::directory_iterator());
  };
  EXPECT_TRUE(eventually([&] { return open_files() < 30; })) << open_files() << " open";
}

TEST(ServerLogins, BehindTheTrustedProxyOneForwardedAddressDoesNotSlowAnother) {
  WebServer server({"--trust-proxy", "127.0.0.1"});
  ASSERT_TRUE(server.started());
  const auto wrong_from = [&](const std::string& address) {
    return server.send("GET", "/?token=wrong-token-0123456789", "",
                       {{"X-Forwarded-For", "198.51.100.1, " + address}});
  };
  // Four failures from one address: its fifth answer is held for 4 s.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(wrong_from("203.0.113.5").status, 403);
  std::atomic<bool> fifth_answered{false};
  // The held answer would block this thread, which has to try the second address in the meantime.
  std::thread fifth([&] {
    wrong_from("203.0.113.5");
    fifth_answered = true;
  });
  // The fifth failure is logged while its answer is still held, which makes the log the signal to
  // go on.
  ASSERT_TRUE(
      eventually([&] { return times_logged(server, "failed login token from 203.0.113.5") == 5; }));
  // Another forwarded address fails with no more than its own first wait.
  EXPECT_EQ(wrong_from("203.0.113.6").status, 403);
  // The second address has its answer while the first still waits, so the two delays are separate.
  EXPECT_FALSE(fifth_answered);
  fifth.join();
  EXPECT_EQ(times_logged(server, "failed login token from 203.0.113.6"), 1);
  // The proxy's own address is charged with none of the failures.
  EXPECT_EQ(times_logged(server, "from 127.0.0.1"), 0);
}

TEST(ServerLogins, XForwardedForFromAPeerNotTrustedIsIgnored) {
  // Once no proxy is trusted, and once a trusted one is named that is not the peer, 127.0.0.1.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"--trust-proxy", "192.0.2.1"}}) {
    WebServer server(args);
    ASSERT_TRUE(server.started());
    EXPECT_EQ(
        server
            .send("GET", "/?token=wrong-token-0123456789", "", {{"X-Forwarded-For", "203.0.113.5"}})
            .status,
        403);
    EXPECT_TRUE(
        eventually([&] { return times_logged(server, "failed login token from 127.0.0.1") == 1; }));
    EXPECT_EQ(times_logged(server, "203.0.113.5"), 0);
  }
}

TEST(ServerStart, OtherAddressesNeedTlsOrAnExplicitOptOut) {
  WebServer refused({"--listen", "0.0.0.0:0"});
  EXPECT_FALSE(refused.started());
  EXPECT_EQ(refused.stop(), 2);
}

}  // namespace
}  // namespace qv::webtest
