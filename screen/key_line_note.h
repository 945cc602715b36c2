// A passing note on the key line: shown over the key names, and the key line put back after.
#pragma once

#include <cstdint>

namespace qv {

// Covers the key line inside the frame's border up to the insert mark, so that the border and
// the mark stay in sight. The key line comes back when the note is hidden, at the latest when it
// goes.
class KeyLineNote {
 public:
  static constexpr int kRow = 24, kFirstCol = 2, kLastCol = 75;

  KeyLineNote() = default;
  ~KeyLineNote() { hide(); }
  KeyLineNote(const KeyLineNote&) = delete;
  KeyLineNote& operator=(const KeyLineNote&) = delete;

  // Shows `text` (code page 437), cut to the note's width.
  void show(const char* text);
  void hide();
  bool shown() const { return shown_; }

 private:
  static constexpr int kWidth = kLastCol - kFirstCol + 1;
  bool shown_ = false;
  uint8_t kept_[kWidth * 2] = {};
};

}  // namespace qv
