// Terminal input turned into 16-bit PC key codes, free of any terminal library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keycodes.h"

namespace qv::platform {

// The Linux console sends some keypad keys as sequences that mean function keys elsewhere
// (ESC O S is keypad minus there, F4 on xterm), so decoding depends on the kind of terminal.
enum class KeyFlavour { Standard, LinuxConsole };

// The flavour for a TERM value.
KeyFlavour flavour_for_term(std::string_view term);

enum class SeqStatus {
  Known,       // a complete sequence of a PC key: `key` and `length` are set
  Unknown,     // a complete or broken sequence that is no PC key: drop `length` bytes
  Incomplete,  // a prefix of a sequence: more bytes are needed
};

struct SeqResult {
  SeqStatus status;
  uint16_t key;
  std::size_t length;
};

// Decodes the escape sequence at the start of `bytes` (which begins with ESC): CSI
// (ESC [ ...), SS3 (ESC O x), the Linux console's ESC [ [ A..E, ESC ESC and Alt+key.
SeqResult decode_sequence(std::string_view bytes, KeyFlavour flavour);

// The code of a key the terminal library recognised, by the name it gives the key
// ("KEY_LEFT", "KEY_F(9)", "kLFT5", "kpADD", ...). 0 for keys the PC keyboard cannot give.
uint16_t key_for_name(std::string_view name);

// The code of a typed character: ASCII as the US keyboard gives it, other characters that
// code page 437 holds as that byte with scan code 0 (as Alt+keypad entry gives them), else 0.
uint16_t key_for_char(char32_t ch);

// Sequences the decoder knows, with the key name they stand for, so that a terminal library
// whose description of the terminal lacks them can be taught them.
struct NamedSequence {
  std::string sequence;
  std::string name;
};
std::vector<NamedSequence> extra_sequences(KeyFlavour flavour);

// Puts together keys from what the terminal library reads: characters one by one (an ESC
// starting a sequence the library did not know), keys it recognised, and the news that
// nothing more arrived in time.
class KeyDecoder {
 public:
  explicit KeyDecoder(KeyFlavour flavour) : flavour_(flavour) {}

  void feed_char(char32_t ch);
  void feed_named(std::string_view name);
  // No more input within the escape delay: a lone ESC is the Esc key, a broken sequence
  // is dropped.
  void escape_delay_passed();

  // True while an escape sequence has begun and waits for more bytes.
  bool pending() const { return !seq_.empty(); }
  // True when all that is pending is one ESC.
  bool lone_escape() const { return seq_ == "\x1b"; }
  // The next key with the character it stands for when code page 437 lacks that character
  // (keys::key_for_typed()); such a character without a PC letter comes as keys::kNotInPcSet.
  std::optional<keys::TypedKey> next_typed();
  // The code of the next key, passing over characters without a PC letter.
  std::optional<uint16_t> next();
  bool has_key() const { return !keys_.empty(); }

 private:
  void settle();
  void emit(uint16_t key) {
    if (key != 0) keys_.push_back({key, 0});
  }
  void emit_typed(char32_t ch) {
    const keys::TypedKey k = keys::key_for_typed(ch);
    if (k.key != 0 || k.typed != 0) keys_.push_back(k);
  }

  KeyFlavour flavour_;
  std::string seq_;
  std::deque<keys::TypedKey> keys_;
};

}  // namespace qv::platform
