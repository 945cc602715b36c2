// 16-bit PC key codes (scan code high, character low) as the platform layer produces them.
#pragma once

#include <cstdint>

namespace qv::keys {

// Named so that no terminal library macro (KEY_LEFT and friends) can collide with them.
inline constexpr uint16_t kEsc = 0x011B;
inline constexpr uint16_t kEnter = 0x1C0D;
inline constexpr uint16_t kBackspace = 0x0E08;
inline constexpr uint16_t kTab = 0x0F09;
inline constexpr uint16_t kLeft = 0x4B00;
inline constexpr uint16_t kRight = 0x4D00;
inline constexpr uint16_t kUp = 0x4800;
inline constexpr uint16_t kDown = 0x5000;
inline constexpr uint16_t kHome = 0x4700;
inline constexpr uint16_t kEnd = 0x4F00;
inline constexpr uint16_t kPageUp = 0x4900;
inline constexpr uint16_t kPageDown = 0x5100;
inline constexpr uint16_t kIns = 0x5200;
inline constexpr uint16_t kDel = 0x5300;
inline constexpr uint16_t kCtrlLeft = 0x7300;
inline constexpr uint16_t kCtrlRight = 0x7400;
inline constexpr uint16_t kCtrlEnd = 0x7500;
inline constexpr uint16_t kCtrlHome = 0x7700;
inline constexpr uint16_t kF1 = 0x3B00;  // F1..F10 are 0x3B00..0x4400
inline constexpr uint16_t kF2 = 0x3C00;
inline constexpr uint16_t kF3 = 0x3D00;
inline constexpr uint16_t kF8 = 0x4200;
inline constexpr uint16_t kF9 = 0x4300;
inline constexpr uint16_t kF10 = 0x4400;
inline constexpr uint16_t kPadPlus = 0x4E2B;
inline constexpr uint16_t kPadMinus = 0x4A2D;
inline constexpr uint16_t kPadStar = 0x372A;
inline constexpr uint16_t kPadEnter = 0x1C0D;

constexpr uint16_t function_key(int n) {
  return static_cast<uint16_t>((0x3A + n) << 8);
}

// The code a US-layout PC keyboard gives for an ASCII byte typed on the main keyboard:
// printable characters with their key's scan code, control bytes as Ctrl+key (Tab, Enter,
// Backspace and Esc as those keys; DEL as Backspace). 0 for bytes above 0x7F.
uint16_t key_for_ascii(uint8_t ch);

// The code a typed character the PC has no letter for is given: no key of the PC keyboard
// gives it, and no editor takes it as text.
inline constexpr uint16_t kNotInPcSet = 0;

// A typed character as the program is given it. `typed` is the character itself when code
// page 437 lacks it (else 0); `key` is then the code of its nearest PC letter, or kNotInPcSet.
struct TypedKey {
  uint16_t key = 0;
  char32_t typed = 0;
};
// ASCII as key_for_ascii() gives it, letters and signs of code page 437 above 0x7F as their
// byte with scan code 0 (as Alt+keypad entry gives them), the rest of the set as no key (0).
TypedKey key_for_typed(char32_t ch);

}  // namespace qv::keys
