// The server's answers: the page, its files, logins by token or account, and report downloads.
#include "web/routes.h"

#include <fstream>
#include <sstream>

#include "platform/cp437.h"
#include "platform/file_name.h"
#include "platform/print_delivery.h"
#include "web/assets.h"
#include "web/log.h"
#include "web/pages.h"
#include "web/request.h"

namespace qv::web {

namespace {

constexpr const char* kCookieName = "qv_session";
constexpr std::string_view kHtml = "text/html; charset=utf-8";

// A file's name changes never, its content only with the program, so a browser may keep it for
// as long as it likes and ask again by its ETag.
constexpr std::string_view kForever = "public, max-age=31536000, immutable";

template <class Message>
void set_headers(Message& res, const Site& site, std::string_view type, std::string_view cache) {
  res.set(http::field::server, "quorvant-web");
  res.set(http::field::content_type, bsv(type));
  res.set("Content-Security-Policy",
          "default-src 'none'; script-src 'self'; style-src 'self'; font-src 'self'; "
          "connect-src 'self'; img-src 'self'; form-action 'self'; base-uri 'none'; "
          "frame-ancestors 'none'");
  res.set("X-Content-Type-Options", "nosniff");
  res.set("Referrer-Policy", "no-referrer");
  res.set("X-Frame-Options", "DENY");
  res.set(http::field::cache_control, bsv(cache));
  if (site.tls) res.set("Strict-Transport-Security", "max-age=31536000");
}

Response respond(const Request& req, const Site& site, http::status status, std::string_view type,
                 std::string body) {
  Response res{status, req.version()};
  set_headers(res, site, type, "no-store");
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

Response refuse(const Request& req, const Site& site, http::status status, std::string_view text) {
  return respond(req, site, status, kHtml, message_page(text));
}

// Whether an If-None-Match list ("a", W/"b", or *) names `etag`.
bool etag_matches(std::string_view list, std::string_view etag) {
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    std::string_view one = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    while (!one.empty() && (one.front() == ' ' || one.front() == '\t')) one.remove_prefix(1);
    while (!one.empty() && (one.back() == ' ' || one.back() == '\t')) one.remove_suffix(1);
    if (one.substr(0, 2) == "W/") one.remove_prefix(2);
    if (one == "*" || one == etag) return true;
  }
  return false;
}

// A file of the page from the copy compiled in, or that the browser's copy is still good.
FileResponse send_file(const Request& req, const Site& site, const Asset& a) {
  const bool fresh = etag_matches(sv(req[http::field::if_none_match]), a.etag);
  FileResponse res{fresh ? http::status::not_modified : http::status::ok, req.version()};
  set_headers(res, site, a.type, kForever);
  res.set(http::field::etag, bsv(a.etag));
  if (fresh) return res;
  res.content_length(a.body.size());
  if (req.method() != http::verb::head) res.body() = {a.body.data(), a.body.size()};
  return res;
}

// The page, logged in under a new cookie.
Response see_page(const Request& req, const Site& site, const std::string& cookie) {
  Response res = respond(req, site, http::status::see_other, kHtml, "");
  res.set(http::field::location, "/");
  std::string c = std::string(kCookieName) + "=" + cookie + "; Path=/; HttpOnly; SameSite=Strict";
  if (site.tls) c += "; Secure";
  res.set(http::field::set_cookie, c);
  return res;
}

// The login cookie of the request, when it is a live one.
std::optional<std::string> live_cookie(const Request& req, Site& site) {
  const auto it = req.find(http::field::cookie);
  if (it == req.end()) return std::nullopt;
  const std::optional<std::string> id = cookie_value(sv(it->value()), kCookieName);
  if (!id || !site.cookies.use(*id, Clock::now())) return std::nullopt;
  return id;
}

// The peer, when it is the proxy whose forwarded headers are believed.
bool from_trusted_proxy(const std::string& peer, const Site& site) {
  if (!site.trusted_proxy) return false;
  beast::error_code ec;
  net::ip::address a = net::ip::make_address(peer, ec);
  if (ec) return false;
  if (a.is_v6() && a.to_v6().is_v4_mapped())
    a = net::ip::make_address_v4(net::ip::v4_mapped, a.to_v6());
  return a == *site.trusted_proxy;
}

// The scheme the browser used: the connection's own, or the trusted proxy's.
std::string_view request_scheme(const Request& req, const std::string& peer, const Site& site) {
  if (from_trusted_proxy(peer, site)) {
    const std::string_view proto = sv(req["X-Forwarded-Proto"]);
    if (proto == "https" || proto == "http") return proto;
  }
  return site.tls ? "https" : "http";
}

// Reads the accounts file again when it has changed; a file refused leaves the last good
// accounts, and the logins and sessions of accounts it no longer has end.
void reread_accounts(Site& site) {
  if (!site.accounts || site.users_file.empty() || !site.users.changed(site.users_file)) return;
  const std::set<std::string> before = site.users.names();
  std::string error;
  if (!site.users.load(site.users_file, &error)) {
    log_event("the accounts file is refused, the accounts read before stay: " + error);
    return;
  }
  std::set<std::string> removed;
  for (const std::string& name : before)
    if (!site.users.hash_of(name)) removed.insert(name);
  log_event("accounts reread: " + std::to_string(site.users.names().size()) + ", " +
            std::to_string(removed.size()) + " removed");
  if (removed.empty()) return;
  if (site.accounts_removed) site.accounts_removed(removed);
  for (const std::string& name : removed) site.cookies.withdraw(name);
}

// The query of an upgrade: none for a new session, or the session a reloaded page comes back to.
bool resume_query(const std::map<std::string, std::string>& query) {
  if (query.empty()) return true;
  const auto session = query.find("session");
  const auto key = query.find("key");
  return query.size() == 2 && session != query.end() && key != query.end() &&
         is_random_id(session->second) && is_random_id(key->second);
}

Response download(const Request& req, Site& site, std::string_view id) {
  const std::optional<std::string> cookie = live_cookie(req, site);
  const auto it = site.downloads.find(std::string(id));
  if (!cookie || it == site.downloads.end() || it->second.cookie != *cookie)
    return refuse(req, site, http::status::not_found, "No such report.");
  std::ifstream in(it->second.path, std::ios::binary);
  std::ostringstream body;
  body << in.rdbuf();
  if (!in) return refuse(req, site, http::status::not_found, "No such report.");
  Response res = respond(req, site, http::status::ok, "application/pdf", body.str());
  res.set(http::field::content_disposition, content_disposition(download_name(it->second.name)));
  return res;
}

// The end of a password check: the page under a new cookie, or the refusal held for the wait
// of the address and of the account.
Answer account_checked(const Request& req, const std::string& address, Site& site,
                       const std::string& user, const std::optional<std::string>& hash,
                       bool right) {
  // A password changed or an account removed while the check ran counts as of now.
  if (right && hash && site.users.hash_of(user) == hash) {
    site.throttle.succeeded(address);
    site.account_throttle.succeeded(user);
    log_event("login " + log_quoted(user) + " from " + address);
    return {see_page(req, site, site.cookies.issue(Clock::now(), user))};
  }
  // The wait runs from the answer: hashing the password takes a while, more so on a busy
  // machine, and must not use the wait up before the client hears of the failure.
  const Clock::time_point now = Clock::now();
  Clock::duration hold = site.throttle.failed(address, now);
  if (!user.empty()) hold = std::max(hold, site.account_throttle.failed(user, now));
  log_event("failed login " + log_quoted(user) + " from " + address);
  return {respond(req, site, http::status::unauthorized, kHtml, login_page(true)), hold};
}

// An officer's name and password posted from the login form: checked on the hashing threads
// when the site has them, the answer then given to `later`.
std::optional<Answer> account_login(const Request& req, const std::string& address, Site& site,
                                    const std::function<void(Answer)>& later) {
  reread_accounts(site);
  const std::optional<FormFields> form = parse_form(req.body());
  const auto user = form ? form->find("user") : FormFields::const_iterator{};
  const auto password = form ? form->find("password") : FormFields::const_iterator{};
  if (!form || user == form->end() || password == form->end())
    return account_checked(req, address, site, "", std::nullopt, false);
  const std::string name = user->second;
  const std::optional<std::string> hash = site.users.hash_of(name);
  if (!site.hashing)
    return account_checked(req, address, site, name, hash, check_password(hash, password->second));
  auto kept = std::make_shared<const Request>(req);
  const bool queued = site.hashing->submit(
      [hash, secret = password->second] { return check_password(hash, secret); },
      [kept, address, &site, name, hash, later](bool right) {
        later(account_checked(*kept, address, site, name, hash, right));
      });
  if (queued) return std::nullopt;
  log_event("login " + log_quoted(name) + " from " + address + " not checked: too many at once");
  return Answer{refuse(req, site, http::status::service_unavailable,
                       "Too many logins at once; try again in a moment.")};
}

// "/": the page when logged in, else a login by the token in the query or the form.
Answer front(const Request& req, const Target& target, const std::string& address, Site& site) {
  const Clock::time_point now = Clock::now();
  if (const auto token = target.query.find("token"); token != target.query.end()) {
    // Always looked at, the wait or not: a flood of wrong tokens must not keep the right one out.
    if (!site.accounts && same_secret(token->second, site.token)) {
      site.throttle.succeeded(address);
      log_event("login token from " + address);
      return {see_page(req, site, site.cookies.issue(now))};
    }
    const Clock::duration hold = site.throttle.failed(address, now);
    log_event("failed login token from " + address);
    return {refuse(req, site, http::status::forbidden, "That access token is not valid."), hold};
  }
  if (live_cookie(req, site)) {
    const Asset* page = find_asset("index.html");
    return {respond(req, site, http::status::ok, page->type, std::string(page->body))};
  }
  if (site.accounts) return {respond(req, site, http::status::ok, kHtml, login_page(false))};
  return {refuse(req, site, http::status::unauthorized,
                 "Open the address that quorvant-web printed when it started, token included.")};
}

// The page's other paths: its files, the tables and the reports.
Reply file_route(const Request& req, const Target& target, Site& site) {
  const std::string& path = target.path;
  if (path == "/tables.js")
    return respond(req, site, http::status::ok, "text/javascript; charset=utf-8", site.tables_js);
  if (path.rfind("/download/", 0) == 0) {
    const std::string_view id = std::string_view(path).substr(10);
    if (!is_random_id(id)) return refuse(req, site, http::status::not_found, "No such report.");
    return download(req, site, id);
  }
  if (path.size() > 1 && path.find('/', 1) == std::string::npos && path != "/index.html") {
    if (const Asset* a = find_asset(std::string_view(path).substr(1)))
      return send_file(req, site, *a);
  }
  return refuse(req, site, http::status::not_found, "Not found.");
}

// The answer, or nothing when a password check gives it to `later`.
std::optional<Answer> route(const Request& req, const std::string& address, Site& site,
                            const std::function<void(Answer)>& later) {
  const std::optional<Target> target = parse_target(sv(req.target()));
  if (!target) return Answer{refuse(req, site, http::status::bad_request, "Bad request.")};
  const std::string& path = target->path;
  if (req.method() == http::verb::post && path == "/login" && site.accounts)
    return account_login(req, address, site, later);
  if (req.method() != http::verb::get && req.method() != http::verb::head)
    return Answer{refuse(req, site, http::status::method_not_allowed, "Not allowed.")};
  if (path == "/") return front(req, *target, address, site);
  return Answer{file_route(req, *target, site)};
}

}  // namespace

void answer(const Request& req, const std::string& address, Site& site,
            std::function<void(Answer)> then) {
  const bool keep_alive = req.keep_alive(), head = req.method() == http::verb::head;
  auto finish = [keep_alive, head, then = std::move(then)](Answer a) {
    std::visit([&](auto& res) { res.keep_alive(keep_alive); }, a.reply);
    if (Response* res = std::get_if<Response>(&a.reply); res && head) {
      // The length the GET answer has, without its body.
      const std::size_t length = res->body().size();
      res->body().clear();
      res->content_length(length);
    }
    then(std::move(a));
  };
  if (std::optional<Answer> now = route(req, client_address(req, address, site), site, finish))
    finish(std::move(*now));
}

Reply answer(const Request& req, const std::string& address, Site& site) {
  std::optional<Reply> reply;
  answer(req, address, site, [&](Answer a) { reply = std::move(a.reply); });
  return reply ? std::move(*reply)
               : Reply{refuse(req, site, http::status::internal_server_error, "Not answered.")};
}

std::string client_address(const Request& req, const std::string& peer, const Site& site) {
  if (!from_trusted_proxy(peer, site)) return peer;
  std::string_view forwarded = sv(req["X-Forwarded-For"]);
  if (const std::size_t comma = forwarded.rfind(','); comma != std::string_view::npos)
    forwarded.remove_prefix(comma + 1);
  while (!forwarded.empty() && forwarded.front() == ' ') forwarded.remove_prefix(1);
  while (!forwarded.empty() && forwarded.back() == ' ') forwarded.remove_suffix(1);
  beast::error_code ec;
  const net::ip::address a = net::ip::make_address(forwarded, ec);
  return ec ? peer : a.to_string();
}

std::optional<Response> refuse_upgrade(const Request& req, const std::string& address, Site& site,
                                       int sessions, int from_address, std::string* cookie) {
  const std::optional<Target> target = parse_target(sv(req.target()));
  if (!target || target->path != "/ws" || !resume_query(target->query))
    return refuse(req, site, http::status::bad_request, "Bad request.");
  reread_accounts(site);
  const std::optional<std::string> id = live_cookie(req, site);
  if (!id) return refuse(req, site, http::status::forbidden, "Not logged in.");
  if (!origin_matches_host(sv(req[http::field::origin]), sv(req[http::field::host]),
                           request_scheme(req, address, site)))
    return refuse(req, site, http::status::forbidden, "Wrong origin.");
  if (sessions >= site.max_sessions)
    return refuse(req, site, http::status::service_unavailable, "Too many sessions.");
  if (from_address >= site.per_address_limit())
    return refuse(req, site, http::status::too_many_requests,
                  "Too many sessions from this address.");
  *cookie = *id;
  return std::nullopt;
}

std::string download_name(std::string_view name) {
  constexpr std::string_view kPdf = ".pdf";
  if (name.size() >= kPdf.size() && name.substr(name.size() - kPdf.size()) == kPdf)
    name.remove_suffix(kPdf.size());
  std::string out;
  for (std::size_t from = 0; from <= name.size();) {
    std::size_t to = name.find('_', from);
    if (to == std::string_view::npos) to = name.size();
    if (to > from) {
      if (!out.empty()) out += '_';
      out += platform::client_file_name(name.substr(from, to - from));
    }
    from = to + 1;
  }
  return (out.empty() ? "report" : out) + std::string(kPdf);
}

std::string content_disposition(std::string_view download_name) {
  // The fallback: ASCII kept, any other letter as the plain letter nearest it, else '_'.
  std::string ascii;
  for (std::size_t i = 0; i < download_name.size();) {
    const auto lead = static_cast<unsigned char>(download_name[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t ch = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length && i + k < download_name.size(); ++k)
      ch = ch << 6 | (static_cast<unsigned char>(download_name[i + k]) & 0x3F);
    i += length;
    char c = '_';
    if (ch < 0x80) {
      c = static_cast<char>(ch);
    } else if (const int byte = platform::nearest_cp437(ch); byte >= 0) {
      c = platform::cp437_to_ascii(static_cast<uint8_t>(byte));
    }
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '_' || c == '-';
    ascii += plain ? c : '_';
  }
  // RFC 5987: attr-chars as they are, every other byte percent-encoded.
  std::string encoded;
  constexpr std::string_view kAttrSigns = "!#$&+-.^_`|~";
  for (const char c : download_name) {
    const bool attr = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      kAttrSigns.find(c) != std::string_view::npos;
    if (attr) {
      encoded += c;
    } else {
      constexpr const char* kHex = "0123456789ABCDEF";
      const auto b = static_cast<unsigned char>(c);
      encoded += '%';
      encoded += kHex[b >> 4];
      encoded += kHex[b & 15];
    }
  }
  return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + encoded;
}

std::string link_text(std::string_view download_name) {
  const std::string said = platform::saved_pdf_sentence(download_name);
  return said.empty() ? std::string(download_name) : said;
}

}  // namespace qv::web
