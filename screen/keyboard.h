// Keyboard input as 16-bit PC key codes: blocking read, waiting-key test, shift flags.
#pragma once

#include <cstdint>

#include "platform/keycodes.h"

namespace qv {

// Scan code in the high byte, character code in the low byte.
using KeyCode = uint16_t;

inline constexpr KeyCode KEY_ESC = keys::kEsc;
inline constexpr KeyCode KEY_ENTER = keys::kEnter;
inline constexpr KeyCode KEY_BACKSPACE = keys::kBackspace;
inline constexpr KeyCode KEY_LEFT = keys::kLeft;
inline constexpr KeyCode KEY_RIGHT = keys::kRight;
inline constexpr KeyCode KEY_UP = keys::kUp;
inline constexpr KeyCode KEY_DOWN = keys::kDown;
inline constexpr KeyCode KEY_HOME = keys::kHome;
inline constexpr KeyCode KEY_END = keys::kEnd;
inline constexpr KeyCode KEY_INS = keys::kIns;
inline constexpr KeyCode KEY_DEL = keys::kDel;
inline constexpr KeyCode KEY_CTRL_LEFT = keys::kCtrlLeft;
inline constexpr KeyCode KEY_CTRL_RIGHT = keys::kCtrlRight;
inline constexpr KeyCode KEY_CTRL_END = keys::kCtrlEnd;
inline constexpr KeyCode KEY_CTRL_HOME = keys::kCtrlHome;
inline constexpr KeyCode KEY_F2 = keys::kF2;
inline constexpr KeyCode KEY_F3 = keys::kF3;
inline constexpr KeyCode KEY_F8 = keys::kF8;
inline constexpr KeyCode KEY_F9 = keys::kF9;
inline constexpr KeyCode KEY_PAD_PLUS = keys::kPadPlus;
// A typed character that has no letter in the PC character set.
inline constexpr KeyCode KEY_NOT_IN_PC_SET = keys::kNotInPcSet;

// Waits for the next key and removes it. Ins flips the Insert toggle as it is read.
KeyCode get_key();
// 1 when a key is waiting (it stays waiting), else 0.
int key_ready();
// The character typed for the key read last when the PC character set lacks it: the key was
// its nearest PC letter, or KEY_NOT_IN_PC_SET when there is none. 0 for any other key.
char32_t key_typed_outside_pc_set();
// Sounds the bell.
void sound_bell();
// Waits at most `timeout_ms` for a key: true when one is waiting (it stays waiting), false
// when the time passed first.
bool key_within(int timeout_ms);
// The shift-flags byte: bit 7 Insert toggle, bit 5 Num Lock, bit 6 Caps Lock, ...
int shift_state();

// Puts the Insert toggle back to off (a fresh keyboard), for a new run of the program.
void reset_keyboard();

}  // namespace qv
