// The US-layout scan codes of the ASCII characters.
#include "platform/keycodes.h"

#include <array>

#include "platform/cp437.h"

namespace qv::keys {

namespace {

// Scan code of the key that produces each printable ASCII character (0x20..0x7E).
constexpr std::array<uint8_t, 95> kPrintableScan = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28,  //   ! " # $ % & '
    0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,  // ( ) * + , - . /
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // 0 1 2 3 4 5 6 7
    0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,  // 8 9 : ; < = > ?
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // @ A B C D E F G
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // H I J K L M N O
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // P Q R S T U V W
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,  // X Y Z [ \ ] ^ _
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // ` a b c d e f g
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // h i j k l m n o
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // p q r s t u v w
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,        // x y z { | } ~
};

}  // namespace

uint16_t key_for_ascii(uint8_t ch) {
  switch (ch) {
    case 0x08:
    case 0x7F:
      return kBackspace;
    case 0x09:
      return kTab;
    case 0x0D:
      return kEnter;
    case 0x0A:
      return 0x1C0A;  // Ctrl+Enter
    case 0x1B:
      return kEsc;
    default:
      break;
  }
  if (ch >= 0x20 && ch <= 0x7E) {
    return static_cast<uint16_t>(kPrintableScan[ch - 0x20] << 8 | ch);
  }
  if (ch >= 0x01 && ch <= 0x1A) {  // Ctrl+A .. Ctrl+Z: the letter's key
    return static_cast<uint16_t>(kPrintableScan['a' + ch - 1 - 0x20] << 8 | ch);
  }
  switch (ch) {
    case 0x00:
      return 0x0300;  // Ctrl+2 (Ctrl+@)
    case 0x1C:
      return 0x2B1C;  // Ctrl+Backslash
    case 0x1D:
      return 0x1B1D;  // Ctrl+]
    case 0x1E:
      return 0x071E;  // Ctrl+6
    case 0x1F:
      return 0x0C1F;  // Ctrl+-
    default:
      return 0;
  }
}

TypedKey key_for_typed(char32_t ch) {
  if (ch < 0x80) return {key_for_ascii(static_cast<uint8_t>(ch)), 0};
  if (const int own = platform::unicode_to_cp437(ch); own >= 0)
    return {static_cast<uint16_t>(own >= 0x80 ? own : 0), 0};
  const int nearest = platform::nearest_cp437(ch);
  if (nearest < 0) return {kNotInPcSet, ch};
  const auto byte = static_cast<uint8_t>(nearest);
  return {byte < 0x80 ? key_for_ascii(byte) : static_cast<uint16_t>(byte), ch};
}

}  // namespace qv::keys
