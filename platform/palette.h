// The program's screen colours as PC text attributes: background in the high nibble, text in
// the low one.
#pragma once

#include <cstdint>

namespace qv::palette {

// Light grey on black: a fresh display, and the screen the program starts and ends on.
inline constexpr uint8_t kPlain = 0x07;
// Bright cyan on blue: what the program writes on its blue screens (the letterhead title, the
// entry screen's figures, the printing screen's activity line).
inline constexpr uint8_t kScreenText = 0x1B;
// Yellow on blue: the key names of the key line.
inline constexpr uint8_t kKeyName = 0x1E;
// White on blue: a line to be read, as a message on the key line or a notice above it.
inline constexpr uint8_t kNotice = 0x1F;
// White on red: a failure, which must not pass unseen.
inline constexpr uint8_t kFailure = 0x4F;
// Black on light grey: a field's value, and the blank behind a choice's label.
inline constexpr uint8_t kField = 0x70;
// White on cyan: the field being edited stands out from the others (bold, not reverse, in
// monochrome).
inline constexpr uint8_t kEditField = 0x3F;
// The confirmation box on cyan: its frame bright cyan, its question white, its prompt black.
inline constexpr uint8_t kConfirmFrame = 0x3B;
inline constexpr uint8_t kConfirmMessage = 0x3F;
inline constexpr uint8_t kConfirmPrompt = 0x30;

}  // namespace qv::palette
