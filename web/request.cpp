// Checks and splits of request targets, cookies, origins and login forms.
#include "web/request.h"

#include <algorithm>
#include <utility>

namespace qv::web {

namespace {

// Plain ASCII ranges, so the answer does not hang on the locale. Paths and hosts are checked with
// this too, each adding the few signs it needs.
bool query_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Returns -1 for anything but a hex digit, which callers must test before combining two digits.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> form_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%') {
      // Both digits must be there: "%4" has size 2, so 0 + 2 >= 2 refuses it, while "%41" passes
      // and gives 4 * 16 + 1 = 65, an 'A'.
      if (i + 2 >= s.size()) return std::nullopt;
      const int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace

std::optional<Target> parse_target(std::string_view target) {
  if (target.empty() || target.front() != '/' || target.size() > 512) return std::nullopt;
  // Looked for in the whole target before it is split, so the query is held to these rules as
  // well.
  if (target.find('%') != std::string_view::npos || target.find("..") != std::string_view::npos ||
      target.find('\\') != std::string_view::npos || target.find("//") != std::string_view::npos)
    return std::nullopt;
  Target t;
  const std::size_t q = target.find('?');
  // Without a '?', q is npos and substr takes the whole target.
  t.path = std::string(target.substr(0, q));
  if (!std::all_of(t.path.begin(), t.path.end(),
                   [](char c) { return query_char(c) || c == '/' || c == '.'; }))
    return std::nullopt;
  if (q == std::string_view::npos) return t;
  std::string_view rest = target.substr(q + 1);
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    const std::size_t eq = pair.find('=');
    const std::string_view key = pair.substr(0, eq);
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    // An empty key also catches an empty pair: "a=1&&b=2" is refused, while a single trailing '&'
    // leaves nothing to read and passes. A key without '=' gets an empty value.
    if (key.empty() || value.size() > 64 || !std::all_of(key.begin(), key.end(), query_char) ||
        !std::all_of(value.begin(), value.end(), query_char))
      return std::nullopt;
    // A repeated key keeps its last value.
    t.query[std::string(key)] = std::string(value);
  }
  return t;
}

// The first cookie of that name wins. Names must match in letter case, items without '=' are
// skipped, and only the first '=' splits, so a value may hold more of them.
std::optional<std::string> cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const std::size_t semi = header.find(';');
    const std::string_view item = trim(header.substr(0, semi));
    header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
    const std::size_t eq = item.find('=');
    if (eq != std::string_view::npos && item.substr(0, eq) == name)
      return std::string(item.substr(eq + 1));
  }
  return std::nullopt;
}

namespace {

// A host and port as Host and Origin give them ("name", "name:8080", "[::1]:8080"), the port
// filled in with `default_port` when missing and the host in lower case; empty when malformed.
std::optional<std::pair<std::string, std::string>> host_and_port(std::string_view s,
                                                                 std::string_view default_port) {
  std::string_view host = s, port;
  // An IPv6 address has colons of its own, so the port is sought only after the bracket. Without
  // brackets the first colon splits: "::1" leaves an empty host and is refused below.
  if (!s.empty() && s.front() == '[') {
    const std::size_t close = s.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = s.substr(0, close + 1);
    const std::string_view rest = s.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return std::nullopt;
    if (!rest.empty()) port = rest.substr(1);
  } else if (const std::size_t colon = s.find(':'); colon != std::string_view::npos) {
    host = s.substr(0, colon);
    port = s.substr(colon + 1);
    if (port.empty()) return std::nullopt;
  }
  // A missing port is still empty here and passes both port tests; the default is filled in at the
  // end.
  if (host.empty() || port.size() > 5 ||
      !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  const bool plain = std::all_of(host.begin(), host.end(), [](char c) {
    return query_char(c) || c == '.' || c == ':' || c == '[' || c == ']';
  });
  if (!plain) return std::nullopt;
  std::string lower(host);
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  // The port stays text, so "080" and "80" count as different.
  return std::pair{lower, std::string(port.empty() ? default_port : port)};
}

}  // namespace

bool origin_matches_host(std::string_view origin, std::string_view host, std::string_view scheme) {
  const std::string_view default_port = scheme == "https" ? "443" : "80";
  const std::string prefix = std::string(scheme) + "://";
  // An Origin of "null" or of the other scheme fails on the prefix.
  if (host.empty() || origin.substr(0, prefix.size()) != prefix) return false;
  const auto theirs = host_and_port(origin.substr(prefix.size()), default_port);
  const auto ours = host_and_port(host, default_port);
  return theirs && ours && *theirs == *ours;
}

// Split on '&' and '=' before decoding, so that an escaped "%26" or "%3D" in a password stays part
// of it. An empty body gives an empty map rather than a refusal, so callers must look for the
// fields they need.
std::optional<FormFields> parse_form(std::string_view body) {
  FormFields fields;
  while (!body.empty()) {
    const std::size_t amp = body.find('&');
    const std::string_view pair = body.substr(0, amp);
    body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
    const std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const auto key = form_decode(pair.substr(0, eq));
    const auto value = form_decode(pair.substr(eq + 1));
    if (!key || !value) return std::nullopt;
    // As in a query, the last of repeated fields stays; keys are compared decoded.
    fields[*key] = *value;
  }
  return fields;
}

}  // namespace qv::web
