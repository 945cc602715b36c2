// A backend without a terminal: scripted keys in, the display open to inspection.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/backend.h"
#include "platform/display.h"

namespace qv::platform {

// Thrown when the program waits for a key after its script has run out, so that a test ends
// with a clear failure (or a deliberate stop) instead of waiting forever.
class ScriptExhausted : public std::runtime_error {
 public:
  ScriptExhausted() : std::runtime_error("headless key script ran out") {}
};

class HeadlessBackend : public Backend {
 public:
  HeadlessBackend() = default;

  void push_key(uint16_t key) { keys_.push_back({{key, 0}, false}); }
  void push_keys(std::initializer_list<uint16_t> keys);
  // Queues the keys a US keyboard gives for each ASCII character of `text`.
  void type(std::string_view text);
  // Queues each character of `text` as a terminal delivers it typed (keys::key_for_typed()).
  void type_unicode(std::u32string_view text);
  // Lets the time of a wait for a key pass here: the next key_within() that finds this in
  // front says the time passed, at once. A poll sees no key before it; a plain wait for a
  // key passes over it.
  void pass_time() { keys_.push_back({{0, 0}, true}); }
  // The keys queued, times passing aside.
  std::size_t pending() const;
  void clear_keys() { keys_.clear(); }

  void set_shift_state(uint8_t state) { shift_ = state; }

  // Called wherever a terminal would present the display: at every key wait and poll.
  std::function<void()> on_present;
  // Called with each key just before it is handed to the program.
  std::function<void(uint16_t)> on_key;

  // Number of waits and polls so far (every present).
  uint64_t presents() const { return presents_; }
  // Number of times the bell sounded.
  int beeps() const { return beeps_; }

  bool key_ready() override;
  uint16_t read_key() override;
  bool key_within(int timeout_ms) override;
  uint8_t shift_state() override { return shift_; }
  void beep() override { ++beeps_; }

 private:
  void present();

  struct Scripted {
    keys::TypedKey key;
    bool time_passes;  // in place of a key
  };
  std::deque<Scripted> keys_;
  uint8_t shift_ = 0;
  uint64_t presents_ = 0;
  int beeps_ = 0;
};

// One row of the display as text (0-based row), CP437 bytes mapped to themselves.
std::string row_text(const TextDisplay& d, int row);
// The attribute bytes of cells [col, col+len) of a row, for compact comparisons.
std::string row_attrs(const TextDisplay& d, int row, int col, int len);

}  // namespace qv::platform
