// Drawing on a PDF page for the hand-outs: colours, boxes, and a pen that writes code page 437
// text and lines through the PDF library's functions.
#pragma once

#include <algorithm>
#include <string>

#include "platform/print_pdf_layout.h"
#include "platform/print_pdf_library.h"

namespace qv::platform {

struct Colour {
  float r, g, b;
};
constexpr Colour kInk{0, 0, 0};
constexpr Colour kMuted{0.35f, 0.35f, 0.35f};
constexpr Colour kGrid{0.85f, 0.85f, 0.85f};
constexpr Colour kMonthlyColour{0.16f, 0.33f, 0.66f};
constexpr Colour kPlanColour{0.0f, 0.55f, 0.28f};

enum class Align { Left, Centre, Right };

// A rectangle on the sheet, in points from its lower left corner.
struct Box {
  float left, bottom, right, top;
  Box grown(float by) const { return {left - by, bottom - by, right + by, top + by}; }
  bool overlaps(const Box& o) const {
    return left < o.right && o.left < right && bottom < o.top && o.bottom < top;
  }
};

// Whether the segment from (x0, y0) to (x1, y1) passes through `box` (clipped against it).
inline bool crosses(const Box& box, float x0, float y0, float x1, float y1) {
  float from = 0, to = 1;
  const float dx = x1 - x0, dy = y1 - y0;
  const float p[4] = {-dx, dx, -dy, dy};
  const float q[4] = {x0 - box.left, box.right - x0, y0 - box.bottom, box.top - y0};
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0) {
      if (q[i] < 0) return false;
      continue;
    }
    const float t = q[i] / p[i];
    if (p[i] < 0)
      from = std::max(from, t);
    else
      to = std::min(to, t);
    if (from > to) return false;
  }
  return true;
}

// Drawing on one page through the library's functions.
struct Pen {
  const Hpdf& h;
  HPDF_Page page;

  void text(HPDF_Font font, float size, Colour c, float x, float y, Align align,
            const std::string& cp437) const {
    if (cp437.empty()) return;
    const std::string s = page_text(cp437);
    h.HPDF_Page_SetFontAndSize(page, font, size);
    const float w = h.HPDF_Page_TextWidth(page, s.c_str());
    if (align == Align::Centre) x -= w / 2;
    if (align == Align::Right) x -= w;
    h.HPDF_Page_SetRGBFill(page, c.r, c.g, c.b);
    h.HPDF_Page_BeginText(page);
    h.HPDF_Page_TextOut(page, x, y, s.c_str());
    h.HPDF_Page_EndText(page);
  }

  float text_width(HPDF_Font font, float size, const std::string& cp437) const {
    h.HPDF_Page_SetFontAndSize(page, font, size);
    return h.HPDF_Page_TextWidth(page, page_text(cp437).c_str());
  }

  void line(Colour c, float width, float x0, float y0, float x1, float y1) const {
    h.HPDF_Page_SetRGBStroke(page, c.r, c.g, c.b);
    h.HPDF_Page_SetLineWidth(page, width);
    h.HPDF_Page_MoveTo(page, x0, y0);
    h.HPDF_Page_LineTo(page, x1, y1);
    h.HPDF_Page_Stroke(page);
  }

  void dot(Colour c, float x, float y, float radius) const {
    h.HPDF_Page_SetRGBFill(page, c.r, c.g, c.b);
    h.HPDF_Page_Circle(page, x, y, radius);
    h.HPDF_Page_Fill(page);
  }
};

// Fills `b` with `c`.
inline void fill_box(const Pen& pen, Colour c, const Box& b) {
  pen.h.HPDF_Page_SetRGBFill(pen.page, c.r, c.g, c.b);
  pen.h.HPDF_Page_Rectangle(pen.page, b.left, b.bottom, b.right - b.left, b.top - b.bottom);
  pen.h.HPDF_Page_Fill(pen.page);
}

}  // namespace qv::platform
