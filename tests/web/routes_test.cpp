// The server's answers to HTTP requests, called with requests made here and no socket.
#include "web/routes.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "web/assets.h"
#include "web/auth.h"

namespace qv::web {
namespace {

namespace fs = std::filesystem;

constexpr const char* kToken = "right-token-0123456789";
constexpr const char* kAddress = "192.0.2.7";

Request request(http::verb verb, const std::string& target, const std::string& cookie = "") {
  Request req{verb, target, 11};
  req.set(http::field::host, "127.0.0.1:8080");
  if (!cookie.empty()) req.set(http::field::cookie, "qv_session=" + cookie);
  return req;
}

Request get(const std::string& target, const std::string& cookie = "") {
  return request(http::verb::get, target, cookie);
}

constexpr const char* kForever = "public, max-age=31536000, immutable";

// The answer with its body as a string, a file's as well as any other.
Response answered(const Request& req, const std::string& address, Site& site) {
  Reply reply = answer(req, address, site);
  if (Response* res = std::get_if<Response>(&reply)) return std::move(*res);
  const FileResponse& file = std::get<FileResponse>(reply);
  Response res{file.base()};
  res.body().assign(file.body().data(), file.body().size());
  return res;
}

// The answer with how long it is held, given at once as a site without hashing threads does.
Answer held(const Request& req, const std::string& address, Site& site) {
  std::optional<Answer> out;
  answer(req, address, site, [&](Answer a) { out = std::move(a); });
  EXPECT_TRUE(out.has_value());
  return out ? std::move(*out) : Answer{};
}

unsigned status_of(const Answer& a) {
  return std::visit([](const auto& res) { return res.result_int(); }, a.reply);
}

std::string header(const Response& res, http::field field) {
  return std::string(sv(res[field]));
}
std::string header(const Response& res, const char* name) {
  return std::string(sv(res[name]));
}

// A site logged in by the access token, as quorvant-web runs without --users.
Site token_site() {
  Site site;
  site.token = kToken;
  site.tables_js = "const CP437 = [];\n";
  return site;
}

struct GetCase {
  const char* what;
  http::verb verb;
  const char* target;
  bool logged_in;
  unsigned status;
  const char* type;
  const char* body_has;
  const char* cache = "no-store";
};

const GetCase kGetCases[] = {
    {"the page needs a login", http::verb::get, "/", false, 401, "text/html; charset=utf-8",
     "Open the address that quorvant-web printed when it started, token included."},
    {"the page once logged in", http::verb::get, "/", true, 200, "text/html; charset=utf-8",
     "<script src=\"/app.js\" defer></script>"},
    {"its style", http::verb::get, "/app.css", false, 200, "text/css; charset=utf-8", "", kForever},
    {"its script", http::verb::get, "/app.js", false, 200, "text/javascript; charset=utf-8", "",
     kForever},
    {"its font", http::verb::get, "/DejaVuSansMono.ttf", false, 200, "font/ttf", "", kForever},
    {"the platform's tables", http::verb::get, "/tables.js", false, 200,
     "text/javascript; charset=utf-8", "const CP437 = [];\n"},
    {"the page only at /", http::verb::get, "/index.html", true, 404, "text/html; charset=utf-8",
     "<p>Not found.</p>"},
    {"a piece of a page is not a file", http::verb::get, "/login.html", true, 404,
     "text/html; charset=utf-8", "<p>Not found.</p>"},
    {"nor the message", http::verb::get, "/message.html", true, 404, "text/html; charset=utf-8",
     "<p>Not found.</p>"},
    {"an unknown path", http::verb::get, "/nothing", true, 404, "text/html; charset=utf-8",
     "<p>Not found.</p>"},
    {"files only at the top", http::verb::get, "/a/app.css", true, 404, "text/html; charset=utf-8",
     "<p>Not found.</p>"},
    {"an escaped path", http::verb::get, "/%2e%2e/app.css", true, 400, "text/html; charset=utf-8",
     "<p>Bad request.</p>"},
    {"a report id of the wrong form", http::verb::get, "/download/x", true, 404,
     "text/html; charset=utf-8", "<p>No such report.</p>"},
    {"another method", http::verb::put, "/", true, 405, "text/html; charset=utf-8",
     "<p>Not allowed.</p>"},
    {"no login form without accounts", http::verb::post, "/login", false, 405,
     "text/html; charset=utf-8", "<p>Not allowed.</p>"},
};

TEST(Routes, AnswerEachPathWithItsStatusTypeAndTheSameProtectiveHeaders) {
  for (const GetCase& c : kGetCases) {
    SCOPED_TRACE(c.what);
    Site site = token_site();
    const std::string cookie = c.logged_in ? site.cookies.issue(Clock::now()) : "";
    const Response res = answered(request(c.verb, c.target, cookie), kAddress, site);
    EXPECT_EQ(res.result_int(), c.status);
    EXPECT_EQ(header(res, http::field::content_type), c.type);
    EXPECT_NE(res.body().find(c.body_has), std::string::npos) << res.body();
    EXPECT_EQ(header(res, http::field::content_length), std::to_string(res.body().size()));
    EXPECT_EQ(header(res, http::field::server), "quorvant-web");
    EXPECT_EQ(header(res, "Content-Security-Policy"),
              "default-src 'none'; script-src 'self'; style-src 'self'; font-src 'self'; "
              "connect-src 'self'; img-src 'self'; form-action 'self'; base-uri 'none'; "
              "frame-ancestors 'none'");
    EXPECT_EQ(header(res, "X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(header(res, "Referrer-Policy"), "no-referrer");
    EXPECT_EQ(header(res, "X-Frame-Options"), "DENY");
    EXPECT_EQ(header(res, http::field::cache_control), c.cache);
    // Only what may be kept has an ETag to ask after it by.
    EXPECT_EQ(header(res, http::field::etag).empty(), c.cache == std::string("no-store"));
    EXPECT_EQ(header(res, "Strict-Transport-Security"), "");
    EXPECT_TRUE(res.keep_alive());
  }
}

TEST(Routes, MessagesAndTheLoginFormKeepTheirMarkup) {
  Site site = token_site();
  EXPECT_EQ(answered(get("/nothing"), kAddress, site).body(),
            "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>quorvant</title>"
            "<link rel=\"stylesheet\" href=\"/app.css\"></head><body class=\"plain\"><main><h1>"
            "quorvant</h1><p>Not found.</p></main></body></html>\n");
  site.accounts = true;
  const std::string form =
      "<form method=\"post\" action=\"/login\">"
      "<label>Name <input name=\"user\" autocomplete=\"username\" required></label>"
      "<label>Password <input name=\"password\" type=\"password\" "
      "autocomplete=\"current-password\" required></label>"
      "<button type=\"submit\">Log in</button></form></main></body></html>\n";
  const std::string top =
      "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>quorvant</title>"
      "<link rel=\"stylesheet\" href=\"/app.css\"></head><body class=\"plain\"><main>"
      "<h1>quorvant</h1>";
  EXPECT_EQ(answered(get("/"), kAddress, site).body(), top + form);
  Request wrong = request(http::verb::post, "/login");
  wrong.body() = "user=nobody&password=nothing";
  EXPECT_EQ(answered(wrong, kAddress, site).body(),
            top + "<p id=\"failed\">Wrong name or password.</p>" + form);
}

TEST(Routes, TheRightTokenLogsInWithACookieAndAWrongOneIsRefusedAndCounted) {
  Site site = token_site();
  const Response in = answered(get(std::string("/?token=") + kToken), kAddress, site);
  EXPECT_EQ(in.result_int(), 303u);
  EXPECT_EQ(header(in, http::field::location), "/");
  const std::string set_cookie = header(in, http::field::set_cookie);
  ASSERT_EQ(set_cookie.rfind("qv_session=", 0), 0u) << set_cookie;
  const std::string cookie = set_cookie.substr(11, 32);
  EXPECT_TRUE(is_random_id(cookie));
  EXPECT_EQ(set_cookie.substr(43), "; Path=/; HttpOnly; SameSite=Strict");
  EXPECT_EQ(answered(get("/", cookie), kAddress, site).result_int(), 200u);
  EXPECT_EQ(answered(get("/", random_id()), kAddress, site).result_int(), 401u);

  const Response out = answered(get("/?token=wrong-token-0123456789"), kAddress, site);
  EXPECT_EQ(out.result_int(), 403u);
  EXPECT_NE(out.body().find("<p>That access token is not valid.</p>"), std::string::npos);
  EXPECT_EQ(header(out, http::field::set_cookie), "");
  EXPECT_GT(site.throttle.wait_for(kAddress, Clock::now()), Clock::duration::zero());
}

TEST(Routes, TheRightTokenGetsInDuringAWaitAndAWrongOnesAnswerIsHeldForIt) {
  Site site = token_site();
  using std::chrono::milliseconds;
  // Wrong tokens from the address, as a flood of them leaves it.
  for (int i = 0; i < 9; ++i) held(get("/?token=wrong-token-0123456789"), kAddress, site);
  const Answer in = held(get(std::string("/?token=") + kToken), kAddress, site);
  EXPECT_EQ(status_of(in), 303u);
  EXPECT_EQ(in.hold, Clock::duration::zero());
  // The right token forgot the failures; each wrong one now doubles the hold of its answer.
  const Answer first = held(get("/?token=wrong-token-0123456789"), kAddress, site);
  EXPECT_EQ(status_of(first), 403u);
  EXPECT_EQ(first.hold, milliseconds(250));
  EXPECT_EQ(held(get("/?token=wrong-token-0123456789"), kAddress, site).hold, milliseconds(500));
  // Another address is not held up.
  EXPECT_EQ(held(get("/?token=wrong-token-0123456789"), "192.0.2.8", site).hold, milliseconds(250));
  // Nothing else is held.
  EXPECT_EQ(held(get("/app.css"), kAddress, site).hold, Clock::duration::zero());
}

TEST(Routes, BehindTheTrustedProxyTheClientIsTheAddressItForwards) {
  Site site = token_site();
  site.trusted_proxy = net::ip::make_address("127.0.0.1");
  const struct {
    const char* what;
    const char* peer;
    const char* forwarded;  // nullptr: no header
    const char* client;
  } cases[] = {
      {"the proxy's one hop", "127.0.0.1", "203.0.113.5", "203.0.113.5"},
      {"the last hop is the proxy's own", "127.0.0.1", "198.51.100.1, 203.0.113.5", "203.0.113.5"},
      {"IPv6", "127.0.0.1", "2001:db8::1", "2001:db8::1"},
      {"the proxy as an IPv4-mapped peer", "::ffff:127.0.0.1", "203.0.113.5", "203.0.113.5"},
      {"not an address", "127.0.0.1", "203.0.113.5, proxy.example", "127.0.0.1"},
      {"no header", "127.0.0.1", nullptr, "127.0.0.1"},
      {"a peer that is not the proxy", "192.0.2.9", "203.0.113.5", "192.0.2.9"},
  };
  for (const auto& c : cases) {
    Request req = get("/");
    if (c.forwarded) req.set("X-Forwarded-For", c.forwarded);
    EXPECT_EQ(client_address(req, c.peer, site), c.client) << c.what;
  }
  // And its failures are the forwarded address's own.
  for (int i = 0; i < 5; ++i) {
    Request wrong = get("/?token=wrong-token-0123456789");
    wrong.set("X-Forwarded-For", "203.0.113.5");
    held(wrong, "127.0.0.1", site);
  }
  Request other = get("/?token=wrong-token-0123456789");
  other.set("X-Forwarded-For", "203.0.113.6");
  EXPECT_EQ(held(other, "127.0.0.1", site).hold, std::chrono::milliseconds(250));
  EXPECT_EQ(site.throttle.wait_for("127.0.0.1", Clock::now()), Clock::duration::zero());
  EXPECT_GT(site.throttle.wait_for("203.0.113.5", Clock::now()), std::chrono::seconds(3));
}

TEST(Routes, OverTlsTheCookieIsSecureAndBrowsersAreToldToStayOnHttps) {
  Site site = token_site();
  site.tls = true;
  const Response in = answered(get(std::string("/?token=") + kToken), kAddress, site);
  const std::string set_cookie = header(in, http::field::set_cookie);
  EXPECT_EQ(set_cookie.substr(43), "; Path=/; HttpOnly; SameSite=Strict; Secure");
  EXPECT_EQ(header(in, "Strict-Transport-Security"), "max-age=31536000");
  EXPECT_EQ(header(answered(get("/app.css"), kAddress, site), "Strict-Transport-Security"),
            "max-age=31536000");
}

TEST(Routes, HeadGetsTheHeadersWithoutTheBodyAndCloseIsKept) {
  Site site = token_site();
  const Response full = answered(get("/app.css"), kAddress, site);
  const Response head = answered(request(http::verb::head, "/app.css"), kAddress, site);
  EXPECT_EQ(head.result_int(), 200u);
  EXPECT_EQ(head.body(), "");
  EXPECT_FALSE(full.body().empty());
  EXPECT_EQ(header(head, http::field::content_length), std::to_string(full.body().size()));
  EXPECT_EQ(header(head, http::field::content_type), header(full, http::field::content_type));
  Request closing = get("/app.css");
  closing.keep_alive(false);
  EXPECT_FALSE(answered(closing, kAddress, site).keep_alive());
}

// The ETag a file should have: the start of its content's SHA-256 in hex, quoted.
std::string hash_tag(const std::string& body) {
  unsigned char hash[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(hash, reinterpret_cast<const unsigned char*>(body.data()), body.size());
  std::string tag = "\"";
  for (int i = 0; i < 16; ++i) {
    constexpr const char* kHex = "0123456789abcdef";
    tag += kHex[hash[i] >> 4];
    tag += kHex[hash[i] & 15];
  }
  return tag + "\"";
}

TEST(Routes, FilesAreSentFromTheCopyCompiledInUnderTheHashOfTheirContent) {
  ASSERT_GE(sodium_init(), 0);
  Site site = token_site();
  std::string tags;
  for (const char* name : {"app.css", "app.js", "DejaVuSansMono.ttf"}) {
    SCOPED_TRACE(name);
    const Request req = get(std::string("/") + name);
    Reply reply = answer(req, kAddress, site);
    const FileResponse& file = std::get<FileResponse>(reply);
    EXPECT_EQ(file.body().data(), find_asset(name)->body.data());
    EXPECT_EQ(file.body().size(), find_asset(name)->body.size());
    const Response res = answered(req, kAddress, site);
    const std::string tag = header(res, http::field::etag);
    EXPECT_EQ(tag, hash_tag(res.body()));
    EXPECT_EQ(header(answered(req, kAddress, site), http::field::etag), tag);
    EXPECT_EQ(tags.find(tag), std::string::npos);
    tags += tag;
  }
}

TEST(Routes, AFileTheBrowserHasByItsETagIsNotSentAgain) {
  Site site = token_site();
  const std::string tag = header(answered(get("/app.js"), kAddress, site), http::field::etag);
  const Response full = answered(get("/app.js"), kAddress, site);
  ASSERT_FALSE(full.body().empty());
  struct Case {
    http::verb verb;
    std::string if_none_match;
    unsigned status;
  };
  const Case cases[] = {
      {http::verb::get, tag, 304},
      {http::verb::get, "W/" + tag, 304},
      {http::verb::get, "\"other\", " + tag, 304},
      {http::verb::get, "*", 304},
      {http::verb::head, tag, 304},
      {http::verb::get, "\"other\"", 200},
      {http::verb::get, tag.substr(0, tag.size() - 2) + "\"", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.if_none_match);
    Request req = request(c.verb, "/app.js");
    req.set(http::field::if_none_match, c.if_none_match);
    const Response res = answered(req, kAddress, site);
    EXPECT_EQ(res.result_int(), c.status);
    EXPECT_EQ(header(res, http::field::etag), tag);
    EXPECT_EQ(header(res, http::field::cache_control), kForever);
    EXPECT_EQ(res.body(), c.status == 200 ? full.body() : "");
    EXPECT_EQ(header(res, http::field::content_length),
              c.status == 200 ? std::to_string(full.body().size()) : "");
  }
  // The page itself is never kept, whatever the browser says it has.
  const std::string cookie = site.cookies.issue(Clock::now());
  Request page = get("/", cookie);
  page.set(http::field::if_none_match, "*");
  const Response res = answered(page, kAddress, site);
  EXPECT_EQ(res.result_int(), 200u);
  EXPECT_EQ(header(res, http::field::cache_control), "no-store");
  EXPECT_EQ(header(res, http::field::etag), "");
}

class AccountRoutes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_GE(sodium_init(), 0);
    char name[] = "/tmp/qv-routes-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
    std::string error;
    ASSERT_TRUE(set_user_password(dir_ + "/users", "ann", "her secret", &error)) << error;
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  void SetUp() override {
    site_.accounts = true;
    site_.token = kToken;
    std::string error;
    ASSERT_TRUE(site_.users.load(dir_ + "/users", &error)) << error;
  }

  Response login(const std::string& body) {
    Request req = request(http::verb::post, "/login");
    req.body() = body;
    req.prepare_payload();
    return answered(req, kAddress, site_);
  }

  static std::string dir_;
  Site site_;
};
std::string AccountRoutes::dir_;

TEST_F(AccountRoutes, TheRightPasswordLogsInAndAnythingElseIsRefusedAndCounted) {
  const Response in = login("user=ann&password=her+secret");
  EXPECT_EQ(in.result_int(), 303u);
  EXPECT_EQ(header(in, http::field::location), "/");
  const std::string cookie = header(in, http::field::set_cookie).substr(11, 32);
  EXPECT_EQ(answered(get("/", cookie), kAddress, site_).result_int(), 200u);

  const char* wrong[] = {"user=ann&password=his+secret", "user=bob&password=her+secret", "user=ann",
                         "password=her+secret", "user=ann&password=%zz"};
  for (const char* body : wrong) {
    SCOPED_TRACE(body);
    site_.throttle.succeeded(kAddress);
    const Response out = login(body);
    EXPECT_EQ(out.result_int(), 401u);
    EXPECT_NE(out.body().find("Wrong name or password."), std::string::npos);
    EXPECT_EQ(header(out, http::field::set_cookie), "");
    EXPECT_GT(site_.throttle.wait_for(kAddress, Clock::now()), Clock::duration::zero());
  }
}

TEST_F(AccountRoutes, FailuresAreHeldByAccountAsWellAsByAddressAndTheRightPasswordGetsIn) {
  using std::chrono::milliseconds;
  const auto post = [](const std::string& body) {
    Request req = request(http::verb::post, "/login");
    req.body() = body;
    req.prepare_payload();
    return req;
  };
  // Four tries at ann's account, each from an address of its own.
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(held(post("user=ann&password=guess"), "198.51.100." + std::to_string(i), site_).hold,
              milliseconds(250 << i));
  // A fifth from yet another address waits as the account does; another account does not.
  EXPECT_EQ(held(post("user=ann&password=guess"), "198.51.100.9", site_).hold, milliseconds(4000));
  EXPECT_EQ(held(post("user=bob&password=guess"), "198.51.100.10", site_).hold, milliseconds(250));
  // And ann herself gets in at once.
  const Answer in = held(post("user=ann&password=her+secret"), "198.51.100.9", site_);
  EXPECT_EQ(status_of(in), 303u);
  EXPECT_EQ(in.hold, Clock::duration::zero());
}

TEST_F(AccountRoutes, TheFormIsThePageWithoutALoginAndTheTokenOpensNothing) {
  const Response form = answered(get("/"), kAddress, site_);
  EXPECT_EQ(form.result_int(), 200u);
  EXPECT_NE(form.body().find("action=\"/login\""), std::string::npos);
  EXPECT_EQ(form.body().find("Wrong name or password."), std::string::npos);
  EXPECT_EQ(answered(get(std::string("/?token=") + kToken), kAddress, site_).result_int(), 403u);
}

// A site of accounts that rereads its own file, as quorvant-web with --users does.
class RereadAccounts : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    char name[] = "/tmp/qv-reread-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
    file_ = dir_ + "/users";
    std::string error;
    ASSERT_TRUE(set_user_password(file_, "ann", "her secret", &error)) << error;
    ASSERT_TRUE(set_user_password(file_, "bob", "his secret", &error)) << error;
    site_.accounts = true;
    site_.users_file = file_;
    ASSERT_TRUE(site_.users.load(file_, &error)) << error;
    site_.accounts_removed = [this](const std::set<std::string>& gone) { removed_ = gone; };
  }
  void TearDown() override { fs::remove_all(dir_); }

  unsigned login(const std::string& body) {
    Request req = request(http::verb::post, "/login");
    req.body() = body;
    req.prepare_payload();
    return answered(req, kAddress, site_).result_int();
  }

  std::string dir_, file_;
  Site site_;
  std::set<std::string> removed_;
};

TEST_F(RereadAccounts, AChangedPasswordCountsAtOnce) {
  std::string error;
  ASSERT_TRUE(set_user_password(file_, "ann", "her new secret", &error)) << error;
  EXPECT_EQ(login("user=ann&password=her+secret"), 401u);
  EXPECT_EQ(login("user=ann&password=her+new+secret"), 303u);
  EXPECT_EQ(login("user=bob&password=his+secret"), 303u);
  EXPECT_TRUE(removed_.empty());
}

TEST_F(RereadAccounts, ARemovedOfficerCannotLogInAndHisLoginsEnd) {
  const std::string bobs = site_.cookies.issue(Clock::now(), "bob");
  const std::string anns = site_.cookies.issue(Clock::now(), "ann");
  std::ifstream in(file_);
  std::string line, kept;
  while (std::getline(in, line))
    if (line.rfind("bob:", 0) != 0) kept += line + "\n";
  in.close();
  std::ofstream(file_, std::ios::trunc) << kept;  // rewritten in place, its mode kept
  EXPECT_EQ(login("user=bob&password=his+secret"), 401u);
  EXPECT_EQ(removed_, std::set<std::string>{"bob"});
  EXPECT_FALSE(site_.cookies.use(bobs, Clock::now()));
  EXPECT_TRUE(site_.cookies.use(anns, Clock::now()));
  EXPECT_EQ(login("user=ann&password=her+secret"), 303u);
}

TEST_F(RereadAccounts, AFileOthersMayChangeIsRefusedAndTheLastGoodOneKept) {
  for (const mode_t mode : {0620, 0602}) {
    SCOPED_TRACE(mode);
    std::string error;
    ASSERT_TRUE(set_user_password(file_, "ann", "her new secret", &error)) << error;
    ASSERT_EQ(chmod(file_.c_str(), mode), 0);
    // Read before: her old password still opens; the new one, from a file refused, does not.
    EXPECT_EQ(login("user=ann&password=her+new+secret"), 401u);
    EXPECT_EQ(login("user=ann&password=her+secret"), 303u);
    Users fresh;
    EXPECT_FALSE(fresh.load(file_, &error));
    EXPECT_NE(error.find("chmod 600"), std::string::npos) << error;
    // Once it is its owner's alone again it is read.
    ASSERT_EQ(chmod(file_.c_str(), 0600), 0);
    EXPECT_EQ(login("user=ann&password=her+new+secret"), 303u);
    ASSERT_TRUE(set_user_password(file_, "ann", "her secret", &error)) << error;
    EXPECT_EQ(login("user=ann&password=her+secret"), 303u);
  }
}

TEST(Routes, AReportGoesOnlyToTheLoginWhoseSessionMadeIt) {
  char name[] = "/tmp/qv-report-XXXXXX";
  ASSERT_NE(mkdtemp(name), nullptr);
  const std::string path = std::string(name) + "/plan.pdf";
  std::ofstream(path, std::ios::binary) << "%PDF-1.4 plan\n";
  Site site = token_site();
  const std::string owner = site.cookies.issue(Clock::now());
  const std::string other = site.cookies.issue(Clock::now());
  const std::string id = random_id();
  site.downloads[id] = Download{owner, path, "Plan for A&B.pdf", nullptr};

  const Response res = answered(get("/download/" + id, owner), kAddress, site);
  EXPECT_EQ(res.result_int(), 200u);
  EXPECT_EQ(header(res, http::field::content_type), "application/pdf");
  EXPECT_EQ(header(res, http::field::content_disposition),
            "attachment; filename=\"Plan-for-A-B.pdf\"; filename*=UTF-8''Plan-for-A-B.pdf");
  EXPECT_EQ(res.body(), "%PDF-1.4 plan\n");

  const struct {
    const char* what;
    std::string target, cookie;
  } refused[] = {{"another login", "/download/" + id, other},
                 {"no login", "/download/" + id, ""},
                 {"an id never given", "/download/" + random_id(), owner}};
  for (const auto& r : refused) {
    SCOPED_TRACE(r.what);
    const Response no = answered(get(r.target, r.cookie), kAddress, site);
    EXPECT_EQ(no.result_int(), 404u);
    EXPECT_NE(no.body().find("<p>No such report.</p>"), std::string::npos);
  }
  fs::remove_all(name);
  EXPECT_EQ(answered(get("/download/" + id, owner), kAddress, site).result_int(), 404u);
}

TEST(Routes, AWebSocketThroughTheTrustedProxyHasTheSchemeTheProxyNames) {
  const struct {
    const char* peer;
    const char* proto;
    const char* origin;
    bool let_through;
  } cases[] = {
      {"127.0.0.1", "https", "https://127.0.0.1:8080", true},
      {"127.0.0.1", "https", "http://127.0.0.1:8080", false},
      {"127.0.0.1", "http", "http://127.0.0.1:8080", true},
      {"192.0.2.9", "https", "https://127.0.0.1:8080", false},  // not the proxy: not believed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.peer) + " " + c.origin);
    Site site = token_site();
    site.trusted_proxy = net::ip::make_address("127.0.0.1");
    Request req = get("/ws", site.cookies.issue(Clock::now()));
    req.set(http::field::origin, c.origin);
    req.set("X-Forwarded-Proto", c.proto);
    std::string cookie;
    EXPECT_EQ(!refuse_upgrade(req, c.peer, site, 0, 0, &cookie).has_value(), c.let_through);
  }
}

TEST(Routes, HeadOfAReportGivesItsLengthWithoutTheBody) {
  char folder[] = "/tmp/qv-report-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/plan.pdf";
  std::ofstream(path, std::ios::binary) << "%PDF-1.4 a plan of some length\n";
  Site site = token_site();
  const std::string owner = site.cookies.issue(Clock::now());
  const std::string id = random_id();
  site.downloads[id] = Download{owner, path, "plan.pdf", nullptr};
  const Response head =
      answered(request(http::verb::head, "/download/" + id, owner), kAddress, site);
  EXPECT_EQ(head.result_int(), 200u);
  EXPECT_EQ(head.body(), "");
  EXPECT_EQ(header(head, http::field::content_length), std::to_string(fs::file_size(path)));
  fs::remove_all(folder);
}

TEST(Routes, AReportDownloadsUnderItsNameInUtf8WithAnAsciiFallback) {
  char folder[] = "/tmp/qv-report-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string name = "Pe\u00f1a-M\u00fcller_wide_2026-12-25_1530-05.pdf";
  const std::string path = std::string(folder) + "/" + name;
  std::ofstream(path, std::ios::binary) << "%PDF-1.4 plan\n";
  Site site = token_site();
  const std::string owner = site.cookies.issue(Clock::now());
  const std::string id = random_id();
  site.downloads[id] = Download{owner, path, name, nullptr};
  const Response res = answered(get("/download/" + id, owner), kAddress, site);
  EXPECT_EQ(res.result_int(), 200u);
  // n with tilde is C3 B1 in UTF-8, u with diaeresis C3 BC.
  EXPECT_EQ(header(res, http::field::content_disposition),
            "attachment; filename=\"Pena-Muller_wide_2026-12-25_1530-05.pdf\"; "
            "filename*=UTF-8''Pe%C3%B1a-M%C3%BCller_wide_2026-12-25_1530-05.pdf");
  fs::remove_all(folder);
}

TEST(Routes, ReportNamesFollowTheRuleOfAClientsNameInAFileName) {
  const struct {
    const char* name;
    const char* file;
  } cases[] = {
      {"plan-2.pdf", "plan-2.pdf"},
      {"Jane-Doe_wide_2026-12-22_1530-05.pdf", "Jane-Doe_wide_2026-12-22_1530-05.pdf"},
      {"Jane-Doe_narrow_2026-12-22_1530-05-2.pdf", "Jane-Doe_narrow_2026-12-22_1530-05-2.pdf"},
      {"Pe\u00f1a M\u00fcller_wide_x.pdf", "Pe\u00f1a-M\u00fcller_wide_x.pdf"},
      {"Plan for A&B.pdf", "Plan-for-A-B.pdf"},
      {"../x\".pdf", "x.pdf"},
      {"a/../../b__c.pdf", "a-b_c.pdf"},
      {"\xc3\xa9.pdf", "\xc3\xa9.pdf"},
      {"\xff\xfe", "client.pdf"},
      {"", "report.pdf"},
      {".pdf", "report.pdf"}};
  for (const auto& c : cases) EXPECT_EQ(download_name(c.name), c.file) << c.name;
}

TEST(Routes, ThePageSaysWhichReportWasSavedUnderWhatName) {
  const struct {
    const char* name;
    const char* note;
  } cases[] = {{"Pe\u00f1a-M\u00fcller_wide_2026-12-25_1530-05.pdf",
                "Wide report saved as Pe\u00f1a-M\u00fcller_wide_2026-12-25_1530-05.pdf"},
               {"Pe\u00f1a-M\u00fcller_narrow_2026-12-25_1530-05-2.pdf",
                "Narrow report saved as Pe\u00f1a-M\u00fcller_narrow_2026-12-25_1530-05-2.pdf"},
               {"wide_narrow_2026-12-25_1530-05.pdf",
                "Narrow report saved as wide_narrow_2026-12-25_1530-05.pdf"},
               {"plan.pdf", "plan.pdf"}};
  for (const auto& c : cases) EXPECT_EQ(link_text(c.name), c.note) << c.name;
}

TEST(Routes, AWebSocketNeedsTheSocketPathALoginTheSameOriginAndRoom) {
#define ID "fedcba9876543210fedcba9876543210"
  const struct {
    const char* what;
    const char* target;
    bool logged_in;
    const char* origin;
    int sessions, from_address;
    unsigned status;  // 0: it may go ahead
    const char* body_has;
  } cases[] = {
      {"let through", "/ws", true, "http://127.0.0.1:8080", 15, 7, 0, ""},
      {"another path", "/socket", true, "http://127.0.0.1:8080", 0, 0, 400, "Bad request."},
      {"a query", "/ws?a=b", true, "http://127.0.0.1:8080", 0, 0, 400, "Bad request."},
      {"its own session back", "/ws?session=0123456789abcdef0123456789abcdef&key=" ID, true,
       "http://127.0.0.1:8080", 0, 0, 0, ""},
      {"a session without its key", "/ws?session=" ID, true, "http://127.0.0.1:8080", 0, 0, 400,
       "Bad request."},
      {"a key not of an id's form", "/ws?session=" ID "&key=short", true, "http://127.0.0.1:8080",
       0, 0, 400, "Bad request."},
      {"a session and more", "/ws?session=" ID "&key=" ID "&a=b", true, "http://127.0.0.1:8080", 0,
       0, 400, "Bad request."},
      {"no login", "/ws", false, "http://127.0.0.1:8080", 0, 0, 403, "Not logged in."},
      {"another site", "/ws", true, "http://evil.example:8080", 0, 0, 403, "Wrong origin."},
      {"another port", "/ws", true, "http://127.0.0.1:8081", 0, 0, 403, "Wrong origin."},
      {"no origin", "/ws", true, "", 0, 0, 403, "Wrong origin."},
      {"only the start the host's", "/ws", true, "http://127.0.0.1:8080.evil.example", 0, 0, 403,
       "Wrong origin."},
      {"https to plain HTTP", "/ws", true, "https://127.0.0.1:8080", 0, 0, 403, "Wrong origin."},
      {"the server full", "/ws", true, "http://127.0.0.1:8080", 16, 0, 503, "Too many sessions."},
      {"the address's half used", "/ws", true, "http://127.0.0.1:8080", 8, 8, 429,
       "Too many sessions from this address."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Site site = token_site();
    const std::string login = c.logged_in ? site.cookies.issue(Clock::now()) : "";
    Request req = get(c.target, login);
    if (*c.origin) req.set(http::field::origin, c.origin);
    std::string cookie;
    const std::optional<Response> refusal =
        refuse_upgrade(req, kAddress, site, c.sessions, c.from_address, &cookie);
    if (c.status == 0) {
      EXPECT_FALSE(refusal.has_value());
      EXPECT_EQ(cookie, login);
      continue;
    }
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->result_int(), c.status);
    EXPECT_NE(refusal->body().find(std::string("<p>") + c.body_has + "</p>"), std::string::npos);
    EXPECT_EQ(cookie, "");
  }
#undef ID
}

}  // namespace
}  // namespace qv::web
