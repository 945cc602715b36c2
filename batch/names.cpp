// A client's name between the UTF-8 of the batch's files and the code page 437 of the record.
#include "batch/names.h"

#include "platform/cp437.h"

namespace qv::batch {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

bool plain_ascii(std::string_view s) {
  for (const char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

char32_t decode(std::string_view s, std::size_t length) {
  const auto byte = [&](std::size_t i) { return static_cast<char32_t>(s[i] & 0xFF); };
  if (length == 1) return byte(0);
  char32_t cp = byte(0) & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) cp = cp << 6 | (byte(i) & 0x3F);
  return cp;
}

}  // namespace

std::size_t utf8_sequence(std::string_view s) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  return length;
}

bool utf8_to_cp437(std::string_view text, std::string& out) {
  std::string bytes;
  while (!text.empty()) {
    const std::size_t n = utf8_sequence(text);
    if (n == 0) return false;
    if (n == 1) {
      bytes += text.front();
    } else {
      // Only the letters and signs above ASCII: the glyphs of the control bytes would reach a
      // printer as control bytes.
      const int b = platform::unicode_to_cp437(decode(text, n));
      if (b < 0x80) return false;
      bytes += static_cast<char>(b);
    }
    text.remove_prefix(n);
  }
  out = std::move(bytes);
  return true;
}

std::string_view name_as_utf8(std::string_view name, bool in_cp437, std::string& scratch) {
  if (plain_ascii(name)) return name;
  scratch.clear();
  if (in_cp437) {
    for (const char c : name) platform::append_utf8(scratch, platform::cp437_to_unicode(c & 0xFF));
    return scratch;
  }
  while (!name.empty()) {
    const std::size_t n = utf8_sequence(name);
    if (n == 0) {
      scratch += kReplacement;
      name.remove_prefix(1);
    } else {
      scratch.append(name.substr(0, n));
      name.remove_prefix(n);
    }
  }
  return scratch;
}

}  // namespace qv::batch
