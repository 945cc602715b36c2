// The seam between the program and what presents its display and produces its keys.
#pragma once

#include <cstdint>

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
  // The shift-flags byte, bit 7 excepted (the Insert toggle is kept by the keyboard layer).
  virtual uint8_t shift_state() = 0;
};

// The backend the program runs with. Set once at start by the program's entry or a test.
void set_backend(Backend* backend);
Backend& backend();
bool has_backend();

}  // namespace qv::platform
