// The pages the server makes itself, filled in from the pieces compiled in from web/page/.
#include "web/pages.h"

#include <cstdint>

#include "platform/cp437.h"
#include "platform/keycodes.h"
#include "web/assets.h"

namespace qv::web {

std::string message_page(std::string_view text) {
  const std::string_view part = page_part("message.html");
  constexpr std::string_view kText = "{text}";
  const std::size_t at = part.find(kText);
  std::string s(part.substr(0, at));
  s += text;
  s += part.substr(at + kText.size());
  return s;
}

std::string login_page(bool failed) {
  std::string s(page_part("login.html"));
  if (!failed) {
    // The piece is the page after a failure; the first view goes without that paragraph.
    const std::size_t from = s.find("<p id=\"failed\">");
    s.erase(from, s.find("</p>", from) + 4 - from);
  }
  return s;
}

std::string tables_js() {
  std::string s = "\"use strict\";\nconst CP437 = [";
  for (int b = 0; b < 256; ++b) {
    s += std::to_string(static_cast<uint32_t>(platform::cp437_to_unicode(static_cast<uint8_t>(b))));
    s += b < 255 ? "," : "];\n";
  }
  s += "const ASCII_KEYS = [";
  for (int b = 0; b < 128; ++b) {
    s += std::to_string(keys::key_for_ascii(static_cast<uint8_t>(b)));
    s += b < 127 ? "," : "];\n";
  }
  return s;
}

}  // namespace qv::web
