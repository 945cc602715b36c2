// Fuzzes terminal input decoding: any byte stream, key names and escape-delay ends in any order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/keydecode.h"

namespace {

using qv::platform::decode_sequence;
using qv::platform::KeyDecoder;
using qv::platform::KeyFlavour;
using qv::platform::SeqStatus;

// Names a terminal library gives keys, known and not.
constexpr std::string_view kNames[] = {
    "KEY_UP",        "KEY_DOWN",  "KEY_LEFT",   "KEY_F(9)",  "KEY_F(12)", "kLFT5", "kpADD",
    "KEY_BACKSPACE", "KEY_ENTER", "KEY_RESIZE", "KEY_MOUSE", "",          "kHOM6", "KEY_B2",
};

// Control bytes of the input that are not fed as characters.
constexpr uint8_t kDelayPassed = 0xF0;  // the escape delay ran out
constexpr uint8_t kNamedKey = 0xF1;     // the next byte picks a key name
constexpr uint8_t kWideChar = 0xF2;     // the next two bytes are a character above 0x7F

void check(bool ok) {
  if (!ok) std::abort();
}

// What the decoder says about a sequence depends only on the bytes it used: more bytes
// after them change nothing, and an incomplete sequence stays so over all its prefixes.
void check_sequence(std::string_view bytes, KeyFlavour flavour) {
  const auto r = decode_sequence(bytes, flavour);
  if (r.status == SeqStatus::Incomplete) {
    // No key sequence is that long, so a sequence that never ends cannot fill memory.
    check(r.length == 0 && bytes.size() <= 32);
    for (std::size_t n = 1; n < bytes.size(); ++n)
      check(decode_sequence(bytes.substr(0, n), flavour).status == SeqStatus::Incomplete);
    return;
  }
  check(r.length >= 1 && r.length <= bytes.size());
  check((r.status == SeqStatus::Known) == (r.key != 0));
  const auto again = decode_sequence(std::string(bytes.substr(0, r.length)) + "\x1b[", flavour);
  check(again.status == r.status && again.key == r.key && again.length == r.length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const KeyFlavour flavour = data[0] & 1 ? KeyFlavour::LinuxConsole : KeyFlavour::Standard;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  if (!bytes.empty() && bytes[0] == '\x1b') check_sequence(bytes.substr(0, 64), flavour);

  KeyDecoder decoder(flavour);
  std::size_t keys = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<uint8_t>(bytes[i]);
    if (b == kDelayPassed) {
      decoder.escape_delay_passed();
      check(!decoder.pending());
    } else if (b == kNamedKey && i + 1 < bytes.size()) {
      decoder.feed_named(kNames[static_cast<uint8_t>(bytes[++i]) % std::size(kNames)]);
      check(!decoder.pending());
    } else if (b == kWideChar && i + 2 < bytes.size()) {
      const char32_t ch =
          0x80 + (static_cast<uint8_t>(bytes[i + 1]) << 8 | static_cast<uint8_t>(bytes[i + 2]));
      i += 2;
      decoder.feed_char(ch);
      check(!decoder.pending());
    } else {
      decoder.feed_char(static_cast<char32_t>(b));
    }
    while (auto key = decoder.next()) {
      check(*key != 0);
      ++keys;
    }
  }
  decoder.escape_delay_passed();
  check(!decoder.pending());
  while (auto key = decoder.next()) check(*key != 0);
  // Every key came from at least one input byte.
  check(keys <= bytes.size());
  return 0;
}
