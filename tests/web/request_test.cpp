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

TEST(Origin, MustNameTheHostAndPort) {
  EXPECT_TRUE(origin_matches_host("http://127.0.0.1:8080", "127.0.0.1:8080"));
  EXPECT_TRUE(origin_matches_host("https://loans.example:443", "loans.example:443"));
  EXPECT_FALSE(origin_matches_host("http://evil.example:8080", "127.0.0.1:8080"));
  EXPECT_FALSE(origin_matches_host("http://127.0.0.1:8081", "127.0.0.1:8080"));
  EXPECT_FALSE(origin_matches_host("", "127.0.0.1:8080"));
  EXPECT_FALSE(origin_matches_host("null", "127.0.0.1:8080"));
  EXPECT_FALSE(origin_matches_host("http://127.0.0.1:8080", ""));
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
