// The server's checks of what a browser sends: targets, cookies, origins, forms and secrets.
#include "web/request.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include "web/auth.h"

namespace qv::web {
namespace {

TEST(Target, RefusesAnythingThatCouldNameAFile) {
  for (const char* t : {"/download/../etc/passwd", "/download/%2e%2e%2fetc", "/a\\b",
                        "//etc/passwd", "/?file=/etc/passwd", "/?file=..", "/?f=a.b", "/?f=%2F",
                        "relative", "", "/?f=a/b", "/ws?x=~"}) {
    EXPECT_FALSE(parse_target(t).has_value()) << t;
  }
}

TEST(Target, SplitsPathAndQuery) {
  const auto t = parse_target("/?token=abc-DEF_123&x=");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->path, "/");
  EXPECT_EQ(t->query.at("token"), "abc-DEF_123");
  EXPECT_EQ(t->query.at("x"), "");
  const auto d = parse_target("/download/0123456789abcdef0123456789abcdef");
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->path, "/download/0123456789abcdef0123456789abcdef");
  EXPECT_TRUE(d->query.empty());
}

TEST(Cookie, FindsItsValueAmongOthers) {
  EXPECT_EQ(cookie_value("a=1; qv_session=xyz; b=2", "qv_session"), "xyz");
  EXPECT_EQ(cookie_value("qv_session=xyz", "qv_session"), "xyz");
  EXPECT_FALSE(cookie_value("xqv_session=xyz; qv_sessionx=1", "qv_session").has_value());
  EXPECT_FALSE(cookie_value("", "qv_session").has_value());
}

TEST(Origin, MustBeWholeTheSchemeHostAndPortOfTheRequest) {
  const struct {
    const char* origin;
    const char* host;
    const char* scheme;
    bool same;
  } cases[] = {
      {"http://127.0.0.1:8080", "127.0.0.1:8080", "http", true},
      {"https://loans.example:443", "loans.example:443", "https", true},
      {"http://evil.example:8080", "127.0.0.1:8080", "http", false},
      {"http://127.0.0.1:8081", "127.0.0.1:8080", "http", false},
      {"", "127.0.0.1:8080", "http", false},
      {"null", "127.0.0.1:8080", "http", false},
      {"http://127.0.0.1:8080", "", "http", false},
      // Only the start of it the host's.
      {"http://127.0.0.1:8080.evil.example", "127.0.0.1:8080", "http", false},
      {"http://127.0.0.1:80801", "127.0.0.1:8080", "http", false},
      {"http://127.0.0.1:8080/", "127.0.0.1:8080", "http", false},
      {"http://127.0.0.1:8080@evil.example", "127.0.0.1:8080", "http", false},
      {"http://127.0.0.1", "127.0.0.1:8080", "http", false},
      // The scheme of the connection, not just any.
      {"https://127.0.0.1:8080", "127.0.0.1:8080", "http", false},
      {"http://loans.example:443", "loans.example:443", "https", false},
      {"ws://127.0.0.1:8080", "127.0.0.1:8080", "http", false},
      // A missing port is the scheme's own, on either side; letter case of the host aside.
      {"https://loans.example", "loans.example", "https", true},
      {"https://loans.example", "loans.example:443", "https", true},
      {"http://loans.example", "loans.example:80", "http", true},
      {"https://loans.example", "loans.example:80", "https", false},
      {"http://LOANS.example:8080", "loans.EXAMPLE:8080", "http", true},
      {"http://[::1]:8080", "[::1]:8080", "http", true},
      {"http://[::1]:8081", "[::1]:8080", "http", false},
      {"http://[::1]", "[::1]:8080", "http", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(origin_matches_host(c.origin, c.host, c.scheme), c.same)
        << c.origin << " to " << c.host << " over " << c.scheme;
}

TEST(Form, DecodesEscapesAndPlus) {
  const auto f = parse_form("user=ann&password=a%26b+c%3D");
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->at("user"), "ann");
  EXPECT_EQ(f->at("password"), "a&b c=");
  EXPECT_FALSE(parse_form("user=ann&password=%4").has_value());
  EXPECT_FALSE(parse_form("user").has_value());
}

TEST(Secret, ComparesWholeSecrets) {
  ASSERT_GE(sodium_init(), 0);
  EXPECT_TRUE(same_secret("abcdef0123456789", "abcdef0123456789"));
  EXPECT_FALSE(same_secret("abcdef0123456789", "abcdef012345678"));
  EXPECT_FALSE(same_secret("abcdef0123456789", "abcdef012345678a"));
  EXPECT_FALSE(same_secret("", "x"));
  const std::string a = random_id(), b = random_id();
  EXPECT_TRUE(is_random_id(a));
  EXPECT_NE(a, b);
  EXPECT_FALSE(is_random_id("0123456789ABCDEF0123456789abcdef"));
  EXPECT_FALSE(is_random_id("0123456789abcdef0123456789abcde"));
}

TEST(Throttle, EachFailureDoublesTheWaitAndSuccessForgets) {
  LoginThrottle t;
  const Clock::time_point t0{};
  EXPECT_EQ(t.wait_for("10.0.0.1", t0), Clock::duration::zero());
  t.failed("10.0.0.1", t0);
  EXPECT_EQ(t.wait_for("10.0.0.1", t0), std::chrono::milliseconds(250));
  t.failed("10.0.0.1", t0);
  EXPECT_EQ(t.wait_for("10.0.0.1", t0), std::chrono::milliseconds(500));
  EXPECT_EQ(t.wait_for("10.0.0.2", t0), Clock::duration::zero());
  for (int i = 0; i < 20; ++i) t.failed("10.0.0.1", t0);
  EXPECT_EQ(t.wait_for("10.0.0.1", t0), std::chrono::minutes(1));
  t.succeeded("10.0.0.1");
  EXPECT_EQ(t.wait_for("10.0.0.1", t0), Clock::duration::zero());
}

TEST(Throttle, KeepsAtMostItsCapacityForgettingTheOldestFailureFirst) {
  LoginThrottle t(3);
  const Clock::time_point t0{};
  for (const char* key : {"a", "b", "c"}) t.failed(key, t0);
  t.failed("a", t0);  // now the latest
  t.failed("d", t0);  // b, the oldest, makes room
  EXPECT_EQ(t.size(), 3u);
  EXPECT_EQ(t.wait_for("b", t0), Clock::duration::zero());
  EXPECT_EQ(t.wait_for("a", t0), std::chrono::milliseconds(500));
  EXPECT_EQ(t.wait_for("c", t0), std::chrono::milliseconds(250));
  EXPECT_EQ(t.wait_for("d", t0), std::chrono::milliseconds(250));
  for (int i = 0; i < 100000; ++i) t.failed(std::to_string(i), t0);
  EXPECT_EQ(t.size(), 3u);
  // Failures long past are forgiven.
  t.failed("z", t0);
  EXPECT_EQ(t.failed("z", t0 + std::chrono::minutes(11)), std::chrono::milliseconds(250));
}

TEST(Cookies, EndAfterTheIdleTime) {
  ASSERT_GE(sodium_init(), 0);
  Cookies c(std::chrono::minutes(30));
  const Clock::time_point t0{};
  const std::string id = c.issue(t0);
  EXPECT_TRUE(c.use(id, t0 + std::chrono::minutes(29)));
  EXPECT_TRUE(c.use(id, t0 + std::chrono::minutes(58)));  // each use starts the time afresh
  EXPECT_FALSE(c.use(id, t0 + std::chrono::minutes(89)));
  EXPECT_FALSE(c.use(id, t0 + std::chrono::minutes(90)));  // and it is gone for good
  EXPECT_FALSE(c.use("0123456789abcdef0123456789abcdef", t0));
}

}  // namespace
}  // namespace qv::web
