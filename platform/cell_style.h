// How a PC text attribute looks on a terminal: colours by ANSI index and video attributes.
#pragma once

#include <cstdint>

namespace qv::platform {

// What the terminal can show: no colours (monochrome display rules), eight colours
// (bright foregrounds as bold), or at least sixteen (exact colours).
enum class ColourDepth { Mono, Eight, Sixteen };

struct CellStyle {
  int fg = -1;  // ANSI colour index, -1 for the terminal's own (monochrome)
  int bg = -1;
  bool bold = false;
  bool blink = false;
  bool underline = false;
  bool reverse = false;
  bool invisible = false;  // show a blank whatever the character

  bool operator==(const CellStyle&) const = default;
};

// The PC numbers its colours blue-green-red from bit 0, ANSI red-green-blue.
constexpr int pc_to_ansi(int pc) {
  return (pc & 0x0A) | (pc & 1) << 2 | (pc & 4) >> 2;
}

CellStyle style_for_attr(uint8_t attr, ColourDepth depth);

}  // namespace qv::platform
