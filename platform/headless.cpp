// The scripted, inspectable backend that the tests drive the program with.
#include "platform/headless.h"

#include "platform/keycodes.h"

namespace qv::platform {

// Plays a queue of scripted keys and time markers to the program. Pushing and typing fill its
// back; every wait or poll first presents, which runs on_present, and then looks at the front, so
// keys queued by that callback count at once. A poll removes nothing, a plain wait takes a key,
// and a timed wait takes only a marker.
void HeadlessBackend::push_keys(std::initializer_list<uint16_t> keys) {
  for (uint16_t k : keys) push_key(k);
}

void HeadlessBackend::type(std::string_view text) {
  for (char c : text) push_key(keys::key_for_ascii(static_cast<uint8_t>(c)));
}

void HeadlessBackend::type_unicode(std::u32string_view text) {
  for (char32_t c : text) keys_.push_back({keys::key_for_typed(c), false});
}

std::size_t HeadlessBackend::pending() const {
  std::size_t keys = 0;
  for (const Scripted& s : keys_) keys += s.time_passes ? 0 : 1;
  return keys;
}

void HeadlessBackend::present() {
  ++presents_;
  if (on_present) on_present();
}

bool HeadlessBackend::key_ready() {
  present();
  return !keys_.empty() && !keys_.front().time_passes;
}

uint16_t HeadlessBackend::read_key() {
  present();
  while (!keys_.empty() && keys_.front().time_passes) keys_.pop_front();
  // A script left with markers alone ends here too, after they are dropped.
  if (keys_.empty()) throw ScriptExhausted();
  const keys::TypedKey key = keys_.front().key;
  keys_.pop_front();
  // The key has already left the queue, so pending() no longer counts it during the callback.
  if (on_key) on_key(key.key);
  return deliver(key);
}

bool HeadlessBackend::key_within(int) {
  present();
  // Throws instead of reporting a timeout, so a loop of timed waits cannot run forever.
  if (keys_.empty()) throw ScriptExhausted();
  if (!keys_.front().time_passes) return true;
  keys_.pop_front();
  return false;
}

std::string row_text(const TextDisplay& d, int row) {
  std::string s;
  s.reserve(kCols);
  for (int c = 0; c < kCols; ++c) s.push_back(static_cast<char>(d.char_at(row, c)));
  return s;
}

std::string row_attrs(const TextDisplay& d, int row, int col, int len) {
  std::string s;
  for (int c = col; c < col + len && c < kCols; ++c)
    s.push_back(static_cast<char>(d.attr_at(row, c)));
  return s;
}

}  // namespace qv::platform
