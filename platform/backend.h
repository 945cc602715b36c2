// The seam between the program and what presents its display and produces its keys.
#pragma once

#include <cstdint>
#include <deque>

#include "platform/keycodes.h"

namespace qv::platform {

// A backend shows the virtual display to the user and delivers 16-bit PC key codes. The
// program presents only when it waits for or polls a key, so a backend presents there.
class Backend {
 public:
  virtual ~Backend() = default;
  // True when a key is waiting; the key stays waiting.
  virtual bool key_ready() = 0;
  // Waits for the next key, removes it and returns its code.
  virtual uint16_t read_key() = 0;
  // Waits at most `timeout_ms` for a key: true when one is waiting (it stays waiting), false
  // when the time passed first. This one looks at the keyboard every few milliseconds.
  virtual bool key_within(int timeout_ms);
  // The shift-flags byte, bit 7 excepted (the Insert toggle is kept by the keyboard layer).
  virtual uint8_t shift_state() = 0;
  // Sounds the bell, where the user has one.
  virtual void beep() {}

  // The character typed for the key read last when code page 437 lacks it (the key was its
  // nearest PC letter, or keys::kNotInPcSet), else 0.
  char32_t last_key_typed() const { return last_typed_; }

 protected:
  // Hands over a key read, keeping what it was typed as.
  uint16_t deliver(const keys::TypedKey& key) {
    last_typed_ = key.typed;
    return key.key;
  }

 private:
  char32_t last_typed_ = 0;
};

// A backend whose user's input arrives as bytes to decode into a queue of keys: it presents
// before every look at the keyboard and reads what has arrived, waiting only for a key.
class QueuedKeyBackend : public Backend {
 public:
  bool key_ready() override {
    present();
    pump(false);
    return !keys_.empty();
  }
  uint16_t read_key() override {
    present();
    while (keys_.empty()) pump(true);
    const keys::TypedKey key = keys_.front();
    keys_.pop_front();
    return deliver(key);
  }
  uint8_t shift_state() override { return 0; }

 protected:
  // Shows what changed on the display since the last time.
  virtual void present() = 0;
  // Moves what has arrived into keys_; with `wait`, until there is a key.
  virtual void pump(bool wait) = 0;

  std::deque<keys::TypedKey> keys_;
};

// The backend the program runs with, kept here alone. Whoever runs the program (the terminal
// or web entry, a test, a fuzz target) sets it for the run and puts back the one before; a
// reset of the program's own state between runs leaves it alone.
void set_backend(Backend* backend);
Backend& backend();
bool has_backend();
// No backend, as at start: for a harness that ends its runs.
void reset_backend();

}  // namespace qv::platform
