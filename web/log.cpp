// The server's event log: single writes to standard error, one line each.
#include "web/log.h"

#include <unistd.h>

#include <cerrno>

namespace qv::web {

namespace {

bool is_control(unsigned char c) {
  return c < 0x20 || c == 0x7F;
}

}  // namespace

void log_event(std::string_view event) {
  std::string line = "quorvant-web: ";
  line.reserve(line.size() + event.size() + 1);
  for (const char c : event) line.push_back(is_control(static_cast<unsigned char>(c)) ? '?' : c);
  line.push_back('\n');
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere to log to: the server goes on
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string log_quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(is_control(static_cast<unsigned char>(c)) ? '?' : c);
  }
  out.push_back('"');
  return out;
}

}  // namespace qv::web
