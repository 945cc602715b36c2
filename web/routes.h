// What the server answers an HTTP request: plain functions of the request and the site's state.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "web/auth.h"
#include "web/net.h"

namespace qv::web {

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;
// One of the page's files, its body the one copy compiled in.
using FileResponse = http::response<http::span_body<const char>>;
// An answer made for the request, or one of the page's files.
using Reply = std::variant<Response, FileResponse>;

class Session;

// A report a session's program finished, offered to the browser under a random id.
struct Download {
  std::string cookie;  // the login that may fetch it
  std::string path;
  std::string name;  // as the program named it
  Session* owner = nullptr;
};

// What the answers read and change: the logins and the reports on offer.
struct Site {
  bool accounts = false;  // officer accounts instead of the access token
  bool tls = false;
  std::string token;
  int max_sessions = 16;
  Cookies cookies{std::chrono::minutes(30)};
  LoginThrottle throttle;
  Users users;
  std::map<std::string, Download> downloads;
  std::string tables_js;

  // Logins: the accounts file, reread when it changes; failures by account beside those by
  // address; the threads that check passwords (none: checked at once, as in the unit tests);
  // the one proxy whose X-Forwarded-For and X-Forwarded-Proto are believed.
  std::string users_file;
  LoginThrottle account_throttle;
  HashPool* hashing = nullptr;
  std::optional<net::ip::address> trusted_proxy;
  // Told of accounts a reread of the file removed, before their logins are withdrawn.
  std::function<void(const std::set<std::string>&)> accounts_removed;

  // No address holds more than half the sessions, so that one cannot lock out the rest.
  int per_address_limit() const { return std::max(1, (max_sessions + 1) / 2); }
};

// An answer, and how long it is to be held before it is sent: a failed login's wait.
struct Answer {
  Reply reply;
  Clock::duration hold = Clock::duration::zero();
};

// The answer to a request that is not a WebSocket upgrade, from the peer `address`, given to
// `then` once: at once, or for a password later on the I/O thread, after a check on the site's
// hashing threads. A HEAD request gets the GET answer's headers without its body. The page's
// style, script and font are cached by the browser for good under the ETag of their content;
// the page and all else are never stored.
void answer(const Request& req, const std::string& address, Site& site,
            std::function<void(Answer)> then);
// The same answer at once, without its hold, for a site without hashing threads.
Reply answer(const Request& req, const std::string& address, Site& site);

// The client's address: the peer's own, or, when the peer is the trusted proxy, the last address
// its X-Forwarded-For names (the one the proxy added).
std::string client_address(const Request& req, const std::string& peer, const Site& site);

// Why a WebSocket upgrade from the peer `address` is refused, or nothing when it may go ahead
// and `cookie` is then its login. `sessions` are live now, `from_address` of them from the
// request's address. "/ws" starts a session; "/ws?session=ID&key=KEY" asks for the page's own
// session back.
std::optional<Response> refuse_upgrade(const Request& req, const std::string& address, Site& site,
                                       int sessions, int from_address, std::string* cookie);

// The name a report downloads under: each '_'-separated part of the program's name for it, less
// ".pdf", by the rule of a client's name in a file name, and ".pdf". A name the program made
// by that rule stays as it is; "report.pdf" when nothing is left.
std::string download_name(std::string_view name);
// The Content-Disposition of a download: the name in ASCII for old browsers, then in UTF-8.
std::string content_disposition(std::string_view download_name);
// The words of the link to a report the page lists: where it was saved, as the results screen
// says it ("Wide report saved as Jane-Doe_wide_2026-12-22_1530-05.pdf"), or the name alone
// for a file named otherwise.
std::string link_text(std::string_view download_name);

}  // namespace qv::web
