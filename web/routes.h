// What the server answers an HTTP request: plain functions of the request and the site's state.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "web/auth.h"
#include "web/net.h"

namespace qv::web {

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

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

  // No address holds more than half the sessions, so that one cannot lock out the rest.
  int per_address_limit() const { return std::max(1, (max_sessions + 1) / 2); }
};

// The answer to a request that is not a WebSocket upgrade, from `address`; a HEAD request gets
// the GET answer's headers without its body.
Response answer(const Request& req, const std::string& address, Site& site);

// Why a WebSocket upgrade is refused, or nothing when it may go ahead and `cookie` is then its
// login. `sessions` are live now, `from_address` of them from the request's address.
std::optional<Response> refuse_upgrade(const Request& req, Site& site, int sessions,
                                       int from_address, std::string* cookie);

// The name a report downloads under: the program's name for it, with anything but letters,
// digits, '.', '_' and '-' made '_'.
std::string safe_file_name(const std::string& name);

}  // namespace qv::web
