// Terminal key names, escape sequences and characters as 16-bit PC key codes.
#include "platform/keydecode.h"

#include <array>
#include <charconv>
#include <iterator>
#include <utility>

#include "platform/keycodes.h"

namespace qv::platform {

namespace {

constexpr char kEscChar = '\x1b';
// Longer than any key sequence a terminal sends; anything longer is noise to drop.
constexpr std::size_t kMaxSequence = 32;

struct NameKey {
  std::string_view name;
  uint16_t key;
};

// Shifted cursor and editing keys give their plain codes, as the PC's grey keys do. The
// keypad in application mode gives digits, as the PC keypad does with Num Lock on.
constexpr NameKey kNames[] = {
    {"KEY_UP", keys::kUp},
    {"KEY_DOWN", keys::kDown},
    {"KEY_LEFT", keys::kLeft},
    {"KEY_RIGHT", keys::kRight},
    {"KEY_HOME", keys::kHome},
    {"KEY_END", keys::kEnd},
    {"KEY_PPAGE", keys::kPageUp},
    {"KEY_NPAGE", keys::kPageDown},
    {"KEY_IC", keys::kIns},
    {"KEY_DC", keys::kDel},
    {"KEY_BACKSPACE", keys::kBackspace},
    {"KEY_ENTER", keys::kPadEnter},
    {"KEY_BTAB", 0x0F00},  // Shift+Tab
    {"KEY_SR", keys::kUp},
    {"KEY_SF", keys::kDown},
    {"KEY_SLEFT", keys::kLeft},
    {"KEY_SRIGHT", keys::kRight},
    {"KEY_SHOME", keys::kHome},
    {"KEY_SEND", keys::kEnd},
    {"KEY_SPREVIOUS", keys::kPageUp},
    {"KEY_SNEXT", keys::kPageDown},
    {"KEY_SIC", keys::kIns},
    {"KEY_SDC", keys::kDel},
    {"kUP", keys::kUp},
    {"kDN", keys::kDown},
    {"kLFT5", keys::kCtrlLeft},
    {"kLFT6", keys::kCtrlLeft},
    {"kRIT5", keys::kCtrlRight},
    {"kRIT6", keys::kCtrlRight},
    {"kHOM5", keys::kCtrlHome},
    {"kHOM6", keys::kCtrlHome},
    {"kEND5", keys::kCtrlEnd},
    {"kEND6", keys::kCtrlEnd},
    {"kPRV5", 0x8400},  // Ctrl+PgUp
    {"kPRV6", 0x8400},
    {"kNXT5", 0x7600},  // Ctrl+PgDn
    {"kNXT6", 0x7600},
    {"KEY_A1", 0x4737},
    {"ka2", 0x4838},
    {"KEY_A3", 0x4939},
    {"kb1", 0x4B34},
    {"KEY_B2", 0x4C35},
    {"kb3", 0x4D36},
    {"KEY_C1", 0x4F31},
    {"kc2", 0x5032},
    {"KEY_C3", 0x5133},
    {"kpZRO", 0x5230},
    {"kpDOT", 0x532E},
    {"kpADD", keys::kPadPlus},
    {"kpCMA", keys::kPadPlus},  // the Linux console's keypad +; the PC keypad has no comma
    {"kpSUB", keys::kPadMinus},
    {"kpMUL", keys::kPadStar},
    {"kpDIV", 0x352F},
    {"KEY_F(1)", keys::function_key(1)},
    {"KEY_F(2)", keys::function_key(2)},
    {"KEY_F(3)", keys::function_key(3)},
    {"KEY_F(4)", keys::function_key(4)},
    {"KEY_F(5)", keys::function_key(5)},
    {"KEY_F(6)", keys::function_key(6)},
    {"KEY_F(7)", keys::function_key(7)},
    {"KEY_F(8)", keys::function_key(8)},
    {"KEY_F(9)", keys::function_key(9)},
    {"KEY_F(10)", keys::function_key(10)},
};

// An SS3 sequence (ESC O x) by its final byte, with the key name it has on most terminals and
// on the Linux console (empty: no PC key there).
struct Ss3Key {
  char final;
  std::string_view standard;
  std::string_view linux_console;
};

constexpr Ss3Key on_every_terminal(char final, std::string_view name) {
  return {final, name, name};
}

// Also the order in which extra_sequences() offers them.
constexpr Ss3Key kSs3Keys[] = {
    on_every_terminal('A', "KEY_UP"),
    on_every_terminal('B', "KEY_DOWN"),
    on_every_terminal('C', "KEY_RIGHT"),
    on_every_terminal('D', "KEY_LEFT"),
    on_every_terminal('H', "KEY_HOME"),
    on_every_terminal('F', "KEY_END"),
    {'P', "KEY_F(1)", {}},  // keypad ( of the console's keymap: no such PC key
    {'Q', "KEY_F(2)", "kpDIV"},
    {'R', "KEY_F(3)", "kpMUL"},
    {'S', "KEY_F(4)", "kpSUB"},
    on_every_terminal('M', "KEY_ENTER"),
    on_every_terminal('k', "kpADD"),
    on_every_terminal('l', "kpCMA"),
    on_every_terminal('m', "kpSUB"),
    on_every_terminal('j', "kpMUL"),
    on_every_terminal('o', "kpDIV"),
    on_every_terminal('n', "kpDOT"),
    on_every_terminal('p', "kpZRO"),
    on_every_terminal('q', "KEY_C1"),
    on_every_terminal('r', "kc2"),
    on_every_terminal('s', "KEY_C3"),
    on_every_terminal('t', "kb1"),
    on_every_terminal('u', "KEY_B2"),
    on_every_terminal('v', "kb3"),
    on_every_terminal('w', "KEY_A1"),
    on_every_terminal('x', "ka2"),
    on_every_terminal('y', "KEY_A3"),
    on_every_terminal('c', "kRIT5"),  // rxvt's Ctrl+Right
    on_every_terminal('d', "kLFT5"),  // rxvt's Ctrl+Left
};

constexpr bool ss3_finals_distinct() {
  for (std::size_t i = 0; i < std::size(kSs3Keys); ++i)
    for (std::size_t j = i + 1; j < std::size(kSs3Keys); ++j)
      if (kSs3Keys[i].final == kSs3Keys[j].final) return false;
  return true;
}
static_assert(ss3_finals_distinct(), "an SS3 final byte names one key");

std::string_view ss3_name(const Ss3Key& k, KeyFlavour flavour) {
  return flavour == KeyFlavour::LinuxConsole ? k.linux_console : k.standard;
}

// The key name for the final byte of an SS3 sequence; empty for none.
std::string_view ss3_name(char final, KeyFlavour flavour) {
  for (const Ss3Key& k : kSs3Keys)
    if (k.final == final) return ss3_name(k, flavour);
  return {};
}

SeqResult known(uint16_t key, std::size_t length) {
  if (key == 0) return {SeqStatus::Unknown, 0, length};
  return {SeqStatus::Known, key, length};
}
SeqResult unknown(std::size_t length) {
  return {SeqStatus::Unknown, 0, length};
}
constexpr SeqResult kIncomplete = {SeqStatus::Incomplete, 0, 0};

// Alt with a main-keyboard key: the key's scan code and no character, where the PC has one.
uint16_t alt_key(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
    return static_cast<uint16_t>(keys::key_for_ascii(static_cast<uint8_t>(c)) & 0xFF00);
  }
  if (c >= '1' && c <= '9') return static_cast<uint16_t>((0x78 + c - '1') << 8);
  switch (c) {
    case '0':
      return 0x8100;
    case '-':
      return 0x8200;
    case '=':
      return 0x8300;
    default:
      return 0;
  }
}

// The xterm modifier parameter: 1 none, 2 Shift, 5 Ctrl, 6 Ctrl+Shift; others have Alt or
// Meta, which the PC's standard keyboard service does not report for these keys.
enum class Mod { None, Ctrl, Other };
Mod modifier(int m) {
  if (m == 1 || m == 2) return Mod::None;
  if (m == 5 || m == 6) return Mod::Ctrl;
  return Mod::Other;
}

uint16_t cursor_key(char final, Mod mod) {
  if (mod == Mod::Other) return 0;
  const bool ctrl = mod == Mod::Ctrl;
  switch (final) {
    case 'A':
      return ctrl ? 0 : keys::kUp;
    case 'B':
      return ctrl ? 0 : keys::kDown;
    case 'C':
      return ctrl ? keys::kCtrlRight : keys::kRight;
    case 'D':
      return ctrl ? keys::kCtrlLeft : keys::kLeft;
    case 'H':
      return ctrl ? keys::kCtrlHome : keys::kHome;
    case 'F':
      return ctrl ? keys::kCtrlEnd : keys::kEnd;
    default:
      return 0;
  }
}

// ESC [ n ~ (and rxvt's ESC [ n ^ for Ctrl, ESC [ n $ for Shift).
uint16_t tilde_key(int n, Mod mod) {
  if (mod == Mod::Other) return 0;
  const bool ctrl = mod == Mod::Ctrl;
  switch (n) {
    case 1:
    case 7:
      return ctrl ? keys::kCtrlHome : keys::kHome;
    case 4:
    case 8:
      return ctrl ? keys::kCtrlEnd : keys::kEnd;
    case 5:
      return ctrl ? 0x8400 : keys::kPageUp;
    case 6:
      return ctrl ? 0x7600 : keys::kPageDown;
    case 2:
      return ctrl ? 0 : keys::kIns;
    case 3:
      return ctrl ? 0 : keys::kDel;
    default:
      break;
  }
  if (ctrl || mod != Mod::None) return 0;
  if (n >= 11 && n <= 15) return keys::function_key(n - 10);
  if (n >= 17 && n <= 21) return keys::function_key(n - 11);
  return 0;  // F11 and F12 never arrive: the PC's standard keyboard service drops them
}

SeqResult decode_csi(std::string_view s) {
  if (s.size() < 3) return kIncomplete;
  if (s[2] == '[') {  // the Linux console's F1..F5
    if (s.size() < 4) return kIncomplete;
    const char c = s[3];
    if (c >= 'A' && c <= 'E') return known(keys::function_key(c - 'A' + 1), 4);
    return unknown(c >= 0x20 && c < 0x7F ? 4 : 3);
  }
  std::size_t i = 2;
  bool has_intermediate = false;
  for (;; ++i) {
    if (i >= kMaxSequence) return unknown(i);
    if (i >= s.size()) return kIncomplete;
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x30 && b <= 0x3F && !has_intermediate) continue;
    if (b >= 0x20 && b <= 0x2F) {
      has_intermediate = true;
      continue;
    }
    if (b >= 0x40 && b <= 0x7E) break;
    return unknown(i);  // a control byte breaks the sequence; it counts on its own
  }
  const std::size_t length = i + 1;
  const char final = s[i];
  if (has_intermediate) return unknown(length);
  const std::string_view params = s.substr(2, i - 2);

  // Parameters: decimal numbers split by ';'; private markers make it no key sequence.
  std::array<int, 3> p{};
  int count = 0;
  std::size_t pos = 0;
  while (pos <= params.size() && !params.empty()) {
    const std::size_t end = std::min(params.find(';', pos), params.size());
    if (count == static_cast<int>(p.size())) return unknown(length);
    const std::string_view part = params.substr(pos, end - pos);
    int value = 1;
    if (!part.empty()) {
      auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
      if (ec != std::errc() || ptr != part.data() + part.size()) return unknown(length);
    }
    p[count++] = value;
    pos = end + 1;
  }

  switch (final) {
    case 'A':
    case 'B':
    case 'C':
    case 'D':
    case 'H':
    case 'F':
      if (count == 0) return known(cursor_key(final, Mod::None), length);
      if (p[0] != 1) return unknown(length);
      return known(cursor_key(final, modifier(count > 1 ? p[1] : 1)), length);
    case 'Z':
      return count == 0 ? known(0x0F00, length) : unknown(length);
    case '~':
    case '^':
    case '$': {
      if (count == 0 || count > 2) return unknown(length);
      Mod mod = modifier(count > 1 ? p[1] : 1);
      if (final != '~') {
        if (count > 1) return unknown(length);
        mod = final == '^' ? Mod::Ctrl : Mod::None;
      }
      return known(tilde_key(p[0], mod), length);
    }
    default:
      return unknown(length);
  }
}

}  // namespace

KeyFlavour flavour_for_term(std::string_view term) {
  return term.substr(0, 5) == "linux" ? KeyFlavour::LinuxConsole : KeyFlavour::Standard;
}

SeqResult decode_sequence(std::string_view s, KeyFlavour flavour) {
  if (s.empty() || s[0] != kEscChar) return unknown(s.empty() ? 0 : 1);
  if (s.size() < 2) return kIncomplete;
  const char c = s[1];
  if (c == kEscChar) return known(keys::kEsc, 1);  // the second ESC starts what follows
  if (c == '[') return decode_csi(s);
  if (c == 'O') {
    if (s.size() < 3) return kIncomplete;
    const char f = s[2];
    if (f < 0x20 || f > 0x7E) return unknown(2);
    const std::string_view name = ss3_name(f, flavour);
    return known(name.empty() ? 0 : key_for_name(name), 3);
  }
  if (c == '\t') return known(0x0F00, 2);  // the Linux console's Shift+Tab
  // A control character cannot belong to a sequence: Esc and, say, Enter were typed in quick
  // succession, and both count.
  if ((c >= 0 && c < 0x20) || c == 0x7F) return known(keys::kEsc, 1);
  return known(alt_key(c), 2);
}

uint16_t key_for_name(std::string_view name) {
  for (const NameKey& nk : kNames)
    if (nk.name == name) return nk.key;
  return 0;
}

uint16_t key_for_char(char32_t ch) {
  const keys::TypedKey k = keys::key_for_typed(ch);
  return k.typed == 0 ? k.key : 0;
}

std::vector<NamedSequence> extra_sequences(KeyFlavour flavour) {
  std::vector<NamedSequence> out;
  for (const Ss3Key& k : kSs3Keys) {
    const std::string_view name = ss3_name(k, flavour);
    if (!name.empty()) out.push_back({std::string("\x1bO") + k.final, std::string(name)});
  }
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kCtrl = {{
      {"\x1b[1;5D", "kLFT5"},
      {"\x1b[1;5C", "kRIT5"},
      {"\x1b[1;5H", "kHOM5"},
      {"\x1b[1;5F", "kEND5"},
      {"\x1b[5;5~", "kPRV5"},
      {"\x1b[6;5~", "kNXT5"},
  }};
  for (const auto& [seq, name] : kCtrl) out.push_back({std::string(seq), std::string(name)});
  return out;
}

void KeyDecoder::feed_char(char32_t ch) {
  if (!seq_.empty()) {
    if (ch < 0x80) {
      seq_.push_back(static_cast<char>(ch));
      while (!seq_.empty()) {
        if (seq_[0] != kEscChar) {
          const auto c = static_cast<unsigned char>(seq_[0]);
          seq_.erase(0, 1);
          emit_typed(c);
          continue;
        }
        const SeqResult r = decode_sequence(seq_, flavour_);
        if (r.status == SeqStatus::Incomplete) return;
        if (r.status == SeqStatus::Known) emit(r.key);
        seq_.erase(0, r.length);
      }
      return;
    }
    settle();
  }
  if (ch == static_cast<char32_t>(kEscChar)) {
    seq_.assign(1, kEscChar);
    return;
  }
  emit_typed(ch);
}

void KeyDecoder::feed_named(std::string_view name) {
  settle();
  emit(key_for_name(name));
}

void KeyDecoder::escape_delay_passed() {
  settle();
}

void KeyDecoder::settle() {
  if (seq_ == "\x1b") {
    emit(keys::kEsc);
  } else if (seq_ == "\x1bO") {
    emit(alt_key('O'));
  }
  seq_.clear();
}

std::optional<keys::TypedKey> KeyDecoder::next_typed() {
  if (keys_.empty()) return std::nullopt;
  const keys::TypedKey key = keys_.front();
  keys_.pop_front();
  return key;
}

std::optional<uint16_t> KeyDecoder::next() {
  while (const auto key = next_typed())
    if (key->key != 0) return key->key;
  return std::nullopt;
}

}  // namespace qv::platform
