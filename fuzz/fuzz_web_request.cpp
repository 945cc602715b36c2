// Request targets, Cookie and Origin headers and login forms as a browser (or anyone) sends them.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "web/request.h"

namespace {

bool plain(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  if (const auto t = qv::web::parse_target(in)) {
    // Whatever gets through can name no file: no escapes, no way up, plain query values.
    check(!t->path.empty() && t->path[0] == '/');
    check(t->path.find("..") == std::string::npos && t->path.find('%') == std::string::npos);
    check(t->path.find("//") == std::string::npos && t->path.find('\\') == std::string::npos);
    for (const auto& [key, value] : t->query) {
      for (char c : key) check(plain(c));
      for (char c : value) check(plain(c));
      check(value.size() <= 64);
    }
  }
  if (const auto v = qv::web::cookie_value(in, "qv_session")) check(v->size() <= size);
  const std::size_t cut = in.find('\n');
  if (cut != std::string_view::npos) {
    const std::string_view origin = in.substr(0, cut), host = in.substr(cut + 1);
    for (const std::string_view scheme : {"http", "https"}) {
      if (qv::web::origin_matches_host(origin, host, scheme))
        check(!host.empty() && origin.size() > host.size() &&
              origin.substr(0, scheme.size() + 3) == std::string(scheme) + "://");
    }
  }
  if (const auto form = qv::web::parse_form(in))
    for (const auto& [key, value] : *form) check(key.size() + value.size() <= size);
  return 0;
}
