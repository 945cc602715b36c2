// The keys a browser's page sends a session's program: the server's check of a message and the
// program's reading of the link, over any bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string_view>

#include "platform/keycodes.h"
#include "platform/web_link.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const bool valid = qv::platform::valid_key_message(in);
  qv::platform::LinkKeyReader reader;
  std::deque<qv::keys::TypedKey> keys;
  bool refused = false;
  for (const char c : in) refused |= !reader.feed(static_cast<uint8_t>(c), keys);
  // The server passes on only what the program reads whole and without a refusal.
  if (valid) check(!refused && reader.between_keys());
  check(keys.size() <= size / 2);
  for (const qv::keys::TypedKey& k : keys) {
    if (k.typed == 0) continue;
    check(k.typed >= 0x80 && k.typed <= 0x10FFFF && (k.typed < 0xD800 || k.typed > 0xDFFF));
    const qv::keys::TypedKey again = qv::keys::key_for_typed(k.typed);
    check(again.key == k.key && again.typed == k.typed);
  }
  return 0;
}
