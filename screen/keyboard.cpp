// Keyboard input through the current backend.
#include "screen/keyboard.h"

#include "platform/backend.h"

namespace qv {

namespace {
// Passes key requests to the current backend and keeps the Insert toggle, which get_key flips,
// shift_state reports and reset_keyboard clears.
bool g_insert_on = false;
}

KeyCode get_key() {
  const KeyCode key = platform::backend().read_key();
  if (key == KEY_INS) g_insert_on = !g_insert_on;
  return key;
}

char32_t key_typed_outside_pc_set() {
  return platform::has_backend() ? platform::backend().last_key_typed() : 0;
}

void sound_bell() {
  platform::backend().beep();
}

int key_ready() {
  return platform::backend().key_ready() ? 1 : 0;
}

bool key_within(int timeout_ms) { return platform::backend().key_within(timeout_ms); }

int shift_state() {
  const int state = platform::backend().shift_state();
  // Exclusive or, so the toggle inverts the backend's bit 7: 0x80 with Insert on gives 0.
  return (state ^ (g_insert_on ? 0x80 : 0)) & 0xFF;
}

void reset_keyboard() {
  g_insert_on = false;
}

}  // namespace qv
