// PC text attributes as terminal colours, or by the monochrome adapter's rules.
#include "platform/cell_style.h"

namespace qv::platform {

CellStyle style_for_attr(uint8_t attr, ColourDepth depth) {
  CellStyle s;
  s.blink = (attr & 0x80) != 0;
  const int fg = attr & 0x0F;
  const int bg = (attr >> 4) & 0x07;
  switch (depth) {
    case ColourDepth::Sixteen:
      s.fg = pc_to_ansi(fg);
      s.bg = pc_to_ansi(bg);
      break;
    case ColourDepth::Eight:
      s.fg = pc_to_ansi(fg & 7);
      s.bg = pc_to_ansi(bg);
      s.bold = (fg & 8) != 0;
      break;
    case ColourDepth::Mono:
      // The monochrome adapter knows only black on black (nothing shows), black on white
      // (reverse), foreground 1 (underlined) and all else as normal text; bit 3 is
      // intensity whichever of these it is.
      s.bold = (fg & 8) != 0;
      if ((attr & 0x77) == 0x00) {
        s.invisible = true;
        s.bold = false;
        s.blink = false;
      } else if ((attr & 0x77) == 0x70) {
        s.reverse = true;
      } else if ((attr & 0x07) == 0x01) {
        s.underline = true;
      }
      break;
  }
  return s;
}

}  // namespace qv::platform
