// The parts of a request the server looks at: its target, its cookie, its Origin, a login form.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qv::web {

struct Target {
  std::string path;
  std::map<std::string, std::string> query;
};

// The path and query of a request target. Nothing that could name a file gets through: no
// percent escapes, no "..", no backslash, and query values only of letters, digits, '_' and
// '-' (at most 64). Empty when the target is refused.
std::optional<Target> parse_target(std::string_view target);

// The value of cookie `name` in a Cookie header.
std::optional<std::string> cookie_value(std::string_view header, std::string_view name);

// True when an Origin header ("http://host:port" or "https://...") is, whole, the origin of a
// request to the Host header's host and port over `scheme` ("http" or "https"): the same scheme,
// the same host (letter case aside) and the same port, a missing one being the scheme's own.
bool origin_matches_host(std::string_view origin, std::string_view host, std::string_view scheme);

// An application/x-www-form-urlencoded body; empty when malformed.
using FormFields = std::map<std::string, std::string>;
std::optional<FormFields> parse_form(std::string_view body);

}  // namespace qv::web
