// PDF hand-outs: a report's lines on pages in a monospaced font, then its balance chart. The
// PDF library is opened with the first PDF job, so that other runs never load it.
#include <fcntl.h>
#include <hpdf.h>
#include <stdio.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/print_dest.h"
#include "platform/safe_file.h"
#include "platform/shared_library.h"

namespace qv::platform {

namespace {

#define QV_HPDF_FUNCTIONS(X)  \
  X(HPDF_New)                 \
  X(HPDF_Free)                \
  X(HPDF_SetCompressionMode)  \
  X(HPDF_SetInfoAttr)         \
  X(HPDF_GetFont)             \
  X(HPDF_AddPage)             \
  X(HPDF_Page_SetWidth)       \
  X(HPDF_Page_SetHeight)      \
  X(HPDF_Page_BeginText)      \
  X(HPDF_Page_EndText)        \
  X(HPDF_Page_SetFontAndSize) \
  X(HPDF_Page_TextOut)        \
  X(HPDF_Page_TextWidth)      \
  X(HPDF_Page_SetRGBFill)     \
  X(HPDF_Page_SetRGBStroke)   \
  X(HPDF_Page_SetLineWidth)   \
  X(HPDF_Page_SetLineJoin)    \
  X(HPDF_Page_MoveTo)         \
  X(HPDF_Page_LineTo)         \
  X(HPDF_Page_Stroke)         \
  X(HPDF_Page_Circle)         \
  X(HPDF_Page_Fill)           \
  X(HPDF_Page_Rectangle)      \
  X(HPDF_Page_FillStroke)     \
  X(HPDF_SaveToStream)        \
  X(HPDF_GetStreamSize)       \
  X(HPDF_ResetStream)         \
  X(HPDF_ReadFromStream)

struct Hpdf {
#define QV_POINTER(name) decltype(&::name) name = nullptr;
  QV_HPDF_FUNCTIONS(QV_POINTER)
#undef QV_POINTER
};

// The PDF library's functions, or nullptr with the reason it cannot be loaded.
const Hpdf* load_hpdf(std::string* error) {
  const auto fill = [](const Library& library, Hpdf& found, std::string* why) {
#define QV_FIND(name) \
  if (!find_function(library, #name, found.name, why)) return false;
    QV_HPDF_FUNCTIONS(QV_FIND)
#undef QV_FIND
    return true;
  };
  return load_functions<Hpdf>("QUORVANT_PDF_LIBRARY", QV_HPDF_LIBRARY_NAME, fill, error);
}

enum class Paper { Letter, A4 };

Paper paper_from_environment() {
  const char* paper = std::getenv("QUORVANT_PDF_PAPER");
  return paper && strcasecmp(paper, "a4") == 0 ? Paper::A4 : Paper::Letter;
}

struct Sheet {
  float width;
  float height;
};

Sheet sheet(Paper paper, bool landscape) {
  const Sheet portrait = paper == Paper::A4 ? Sheet{595.276f, 841.89f} : Sheet{612.0f, 792.0f};
  return landscape ? Sheet{portrait.height, portrait.width} : portrait;
}

// The byte of the font encoding (WinAnsi) that shows a character, '?' where it has none.
char win_ansi(char32_t ch) {
  // 0x80..0x9F, where WinAnsi differs from Latin-1; 0 where it has no character.
  static constexpr char16_t kDiffering[32] = {
      u'\u20AC', 0,         u'\u201A', u'\u0192', u'\u201E', u'\u2026', u'\u2020', u'\u2021',
      u'\u02C6', u'\u2030', u'\u0160', u'\u2039', u'\u0152', 0,         u'\u017D', 0,
      0,         u'\u2018', u'\u2019', u'\u201C', u'\u201D', u'\u2022', u'\u2013', u'\u2014',
      u'\u02DC', u'\u2122', u'\u0161', u'\u203A', u'\u0153', 0,         u'\u017E', u'\u0178'};
  if ((ch >= 0x20 && ch < 0x7F) || (ch >= 0xA0 && ch <= 0xFF)) return static_cast<char>(ch);
  for (int i = 0; i < 32; ++i)
    if (kDiffering[i] != 0 && kDiffering[i] == ch) return static_cast<char>(0x80 + i);
  return '?';
}

// Code page 437 text as the page shows it in the font's encoding: each letter as itself,
// control bytes leaving no mark, as on a printer.
std::string page_text(const std::string& cp437) {
  std::string out;
  out.reserve(cp437.size());
  for (char c : cp437) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte < 0x20 || byte == 0x7F) continue;
    out.push_back(win_ansi(cp437_to_unicode(byte)));
  }
  return out;
}

// The report's lines that reached the destination, each with its centring spaces. The job
// was offered the report's stream up to where it was stopped, and perhaps a form feed after.
std::vector<std::string> sent_lines(const ReportText& report, const std::string& bytes) {
  const std::string stream = report_stream(report);
  const std::size_t sent =
      std::mismatch(stream.begin(), stream.end(), bytes.begin(), bytes.end()).first -
      stream.begin();
  std::vector<std::string> lines;
  std::size_t at = report.setup.size();
  auto take = [&](const std::string& text) {
    if (sent <= at) return false;
    const std::string line = centred_line(text, report.width);
    const std::size_t shown = line.size() - 2;  // without CR LF
    lines.push_back(line.substr(0, std::min(shown, sent - at)));
    at += line.size();
    return sent >= at;
  };
  for (int i = 0; i < report.top_lines; ++i)
    if (!take("")) return lines;
  for (const std::string& text : report.lines)
    if (!take(text)) return lines;
  return lines;
}

constexpr float kSideMargin = 36.0f;     // half an inch left and right of the printed text
constexpr float kEndMargin = 21.6f;      // 0.3 inch above and below it
constexpr float kCourierAdvance = 0.6f;  // every Courier glyph is 0.6 of the size wide
constexpr float kLargestTextSize = 12.0f;
constexpr int kFormLines = 66;  // a printer's 11-inch form at 6 lines to the inch
constexpr int kMostColumns = 400;

// The largest size, in quarter points, at which `columns` fit across the sheet and a form's
// 66 lines, a size apart, fit down it.
struct TextLayout {
  float size;
  float left;
  float first_baseline;
  int lines_per_page;
};

TextLayout text_layout(Sheet s, int columns) {
  const float across = (s.width - 2 * kSideMargin) / (columns * kCourierAdvance);
  const float down = (s.height - 2 * kEndMargin) / kFormLines;
  TextLayout t{};
  t.size = std::clamp(std::floor(std::min(across, down) * 4) / 4, 1.0f, kLargestTextSize);
  t.left = (s.width - columns * kCourierAdvance * t.size) / 2;
  t.first_baseline = s.height - kEndMargin - 0.8f * t.size;
  t.lines_per_page = std::max(1, static_cast<int>((s.height - 2 * kEndMargin) / t.size));
  return t;
}

void error_handler(HPDF_STATUS error, HPDF_STATUS detail, void* data) {
  auto* first = static_cast<HPDF_STATUS*>(data);
  if (*first == 0) *first = error ? error : detail;
}

struct Fonts {
  HPDF_Font mono, sans, bold;
};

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
bool crosses(const Box& box, float x0, float y0, float x1, float y1) {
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

HPDF_Page add_page(const Hpdf& h, HPDF_Doc pdf, Sheet s) {
  HPDF_Page page = h.HPDF_AddPage(pdf);
  h.HPDF_Page_SetWidth(page, s.width);
  h.HPDF_Page_SetHeight(page, s.height);
  return page;
}

void draw_text_page(const Hpdf& h, HPDF_Doc pdf, Sheet s, const Fonts& f, const TextLayout& t,
                    const std::vector<std::string>& lines, std::size_t from, std::size_t count) {
  HPDF_Page page = add_page(h, pdf, s);
  h.HPDF_Page_BeginText(page);
  h.HPDF_Page_SetFontAndSize(page, f.mono, t.size);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& line = lines[from + i];
    const std::size_t indent = line.find_first_not_of(' ');
    if (indent == std::string::npos) continue;
    const std::string shown = page_text(line.substr(indent));
    h.HPDF_Page_TextOut(page, t.left + indent * kCourierAdvance * t.size,
                        t.first_baseline - i * t.size, shown.c_str());
  }
  h.HPDF_Page_EndText(page);
}

// The plot's frame on the sheet and its mapping from year and balance to points.
struct Plot {
  float left, right, bottom, top;
  double y_min, y_max;
  float x(double year) const {
    return left + static_cast<float>(year / kChartYears) * (right - left);
  }
  float y(double balance) const {
    if (!std::isfinite(balance)) balance = balance > 0 ? y_max : y_min;
    balance = std::clamp(balance, y_min, y_max);
    return bottom + static_cast<float>((balance - y_min) / (y_max - y_min)) * (top - bottom);
  }
};

constexpr float kMonthlyWidth = 1.6f;
constexpr float kPlanWidth = 2.2f;

void draw_series(const Pen& pen, const Plot& plot, const ChartSeries& s, Colour c, float width) {
  const Hpdf& h = pen.h;
  h.HPDF_Page_SetRGBStroke(pen.page, c.r, c.g, c.b);
  h.HPDF_Page_SetLineWidth(pen.page, width);
  h.HPDF_Page_SetLineJoin(pen.page, HPDF_ROUND_JOIN);
  h.HPDF_Page_MoveTo(pen.page, plot.x(0), plot.y(s.balance[0]));
  for (int y = 1; y <= kChartYears; ++y)
    h.HPDF_Page_LineTo(pen.page, plot.x(y), plot.y(s.balance[y]));
  h.HPDF_Page_Stroke(pen.page);
  for (int y = 0; y <= kChartYears; ++y) pen.dot(c, plot.x(y), plot.y(s.balance[y]), width);
}

// What a payoff label must keep clear of: both curves, with their dots, and what is already
// placed (the legend, the other label).
struct Obstacles {
  const Plot& plot;
  const ChartSeries* series[2];
  float widths[2];
  std::vector<Box> placed;
  struct Segment {
    float x0, y0, x1, y1;
  };
  std::vector<Segment> leaders;  // the lines already drawn from a ring to its words
  struct Ring {
    const ChartSeries* series;
    Box box;
  };
  std::vector<Ring> rings;               // each plan's payoff ring
  const ChartSeries* placing = nullptr;  // whose words are being placed: its own ring is no bar

  // Whether a curve runs through `box`: its segments, widened by half the line and the dots.
  bool curve_through(const Box& box) const {
    for (int i = 0; i < 2; ++i) {
      const Box near = box.grown(widths[i] + 1.0f);
      const ChartSeries& s = *series[i];
      for (int y = 1; y <= kChartYears; ++y)
        if (crosses(near, plot.x(y - 1), plot.y(s.balance[y - 1]), plot.x(y), plot.y(s.balance[y])))
          return true;
    }
    return false;
  }

  bool clear(const Box& box) const {
    if (box.left < plot.left + 2 || box.right > plot.right - 2 || box.top > plot.top - 2)
      return false;
    for (const Box& b : placed)
      if (box.overlaps(b.grown(3))) return false;
    for (const Segment& l : leaders)
      if (crosses(box.grown(2), l.x0, l.y0, l.x1, l.y1)) return false;
    for (const Ring& r : rings)
      if (r.series != placing && box.overlaps(r.box.grown(2))) return false;
    return !curve_through(box);
  }

  // Whether a leader from (x0, y0) to (x1, y1) would run through words already placed.
  bool leader_clear(float x0, float y0, float x1, float y1) const {
    for (const Box& b : placed)
      if (crosses(b.grown(2), x0, y0, x1, y1)) return false;
    for (const Ring& r : rings)
      if (r.series != placing && crosses(r.box, x0, y0, x1, y1)) return false;
    return true;
  }
};

// Where a leader from the ring at (x, y) meets the words in `box`, and whether it is drawn:
// not when the words are beside the ring.
struct Leader {
  float x0, y0, x1, y1;
  bool drawn;
};
Leader leader_to(float x, float y, const Box& box) {
  const float to_x = std::clamp(x, box.left - 2, box.right + 2);
  const float to_y = std::clamp(y, box.bottom - 2, box.top + 2);
  const float dx = to_x - x, dy = to_y - y, length = std::hypot(dx, dy);
  if (length <= 14) return {x, y, to_x, to_y, false};
  return {x + dx / length * 6, y + dy / length * 6, to_x, to_y, true};
}

// The payoff year as a ringed dot on the zero line, its words in dark ink nearby: the nearest
// spot that no curve runs through, joined to the dot by a thin line when it is not beside it.
void draw_payoff(const Pen& pen, const Fonts& f, const Plot& plot, const ChartSeries& s, Colour c,
                 Obstacles& obstacles) {
  if (!s.payoff_year) return;
  obstacles.placing = &s;
  const Hpdf& h = pen.h;
  const float x = plot.x(s.payoff_year), y = plot.y(0);
  h.HPDF_Page_SetRGBStroke(pen.page, c.r, c.g, c.b);
  h.HPDF_Page_SetLineWidth(pen.page, 1.5f);
  h.HPDF_Page_Circle(pen.page, x, y, 4.5f);
  h.HPDF_Page_Stroke(pen.page);
  pen.dot(c, x, y, 2.5f);

  constexpr float kSize = 9, kAscent = 0.72f * kSize, kDescent = 0.22f * kSize;
  const std::string words = "Paid off in year " + std::to_string(s.payoff_year);
  const float w = pen.text_width(f.sans, kSize, words);
  // Candidates by distance from the dot: up in steps of a line, out to either side.
  struct Spot {
    float left, baseline, cost;
  };
  std::vector<Spot> spots;
  for (float lift = 6; y + lift + kAscent < plot.top; lift += 7)
    for (float out = 7; out < plot.right - plot.left; out += 14) {
      spots.push_back({x + out, y + lift, lift + out});
      spots.push_back({x - out - w, y + lift, lift + out});
    }
  std::stable_sort(spots.begin(), spots.end(),
                   [](const Spot& a, const Spot& b) { return a.cost < b.cost; });
  Spot chosen{x + 7 <= plot.right - w ? x + 7 : x - 7 - w, y + 6, 0};
  for (const Spot& spot : spots) {
    const Box box{spot.left, spot.baseline - kDescent, spot.left + w, spot.baseline + kAscent};
    const Leader l = leader_to(x, y, box);
    if (obstacles.clear(box) && (!l.drawn || obstacles.leader_clear(l.x0, l.y0, l.x1, l.y1))) {
      chosen = spot;
      break;
    }
  }
  const Box box{chosen.left, chosen.baseline - kDescent, chosen.left + w,
                chosen.baseline + kAscent};
  obstacles.placed.push_back(box);
  // A leader from the ring to the nearest point of the words, when they are not beside it.
  if (const Leader l = leader_to(x, y, box); l.drawn) {
    pen.line(c, 0.6f, l.x0, l.y0, l.x1, l.y1);
    obstacles.leaders.push_back({l.x0, l.y0, l.x1, l.y1});
  }
  pen.text(f.sans, kSize, kInk, box.left, chosen.baseline, Align::Left, words);
}

// The plot of both balances with its axes, legend and payoff labels, within `area`.
void draw_plot(const Pen& pen, const Fonts& f, const BalanceChart& chart, const Box& area) {
  const Hpdf& h = pen.h;
  float label_room = 0;
  for (const ChartTick& t : chart.y_ticks)
    label_room = std::max(label_room, pen.text_width(f.sans, 9, t.label));
  Plot plot{};
  plot.left = area.left + label_room + 8;
  plot.right = area.right;
  plot.top = area.top - 20;
  plot.bottom = area.bottom + 36;
  plot.y_min = chart.y_min;
  plot.y_max = chart.y_max > chart.y_min ? chart.y_max : chart.y_min + 1;

  pen.text(f.bold, 10, kInk, area.left, plot.top + 12, Align::Left, chart.y_label);
  for (const ChartTick& t : chart.y_ticks) {
    const float ty = plot.y(t.value);
    pen.line(kGrid, 0.5f, plot.left, ty, plot.right, ty);
    pen.text(f.sans, 9, kInk, plot.left - 6, ty - 3, Align::Right, t.label);
  }
  for (int year = 0; year <= kChartYears; ++year)
    pen.line(kInk, 0.6f, plot.x(year), plot.bottom, plot.x(year), plot.bottom - 3);
  for (const ChartTick& t : chart.x_ticks) {
    pen.line(kInk, 0.6f, plot.x(t.value), plot.bottom, plot.x(t.value), plot.bottom - 5);
    pen.text(f.sans, 9, kInk, plot.x(t.value), plot.bottom - 15, Align::Centre, t.label);
  }
  pen.text(f.bold, 10, kInk, (plot.left + plot.right) / 2, plot.bottom - 30, Align::Centre,
           chart.x_label);
  pen.line(kInk, 0.8f, plot.left, plot.bottom, plot.right, plot.bottom);
  pen.line(kInk, 0.8f, plot.left, plot.bottom, plot.left, plot.top);
  if (plot.y_min < 0) pen.line(kMuted, 0.8f, plot.left, plot.y(0), plot.right, plot.y(0));

  draw_series(pen, plot, chart.monthly, kMonthlyColour, kMonthlyWidth);
  draw_series(pen, plot, chart.plan, kPlanColour, kPlanWidth);

  // The legend in the top right corner, where a falling balance leaves the plot empty.
  const float legend_w = std::max(pen.text_width(f.sans, 10, chart.monthly.label),
                                  pen.text_width(f.sans, 10, chart.plan.label)) +
                         40;
  const float lx = plot.right - legend_w - 6;
  float ly = plot.top - 8;
  h.HPDF_Page_SetRGBFill(pen.page, 1, 1, 1);
  h.HPDF_Page_SetRGBStroke(pen.page, kMuted.r, kMuted.g, kMuted.b);
  h.HPDF_Page_SetLineWidth(pen.page, 0.5f);
  h.HPDF_Page_Rectangle(pen.page, lx, ly - 38, legend_w, 38);
  h.HPDF_Page_FillStroke(pen.page);
  for (const auto& [series, colour] :
       {std::pair{&chart.monthly, kMonthlyColour}, std::pair{&chart.plan, kPlanColour}}) {
    ly -= 15;
    pen.line(colour, 2.2f, lx + 8, ly + 3, lx + 28, ly + 3);
    pen.text(f.sans, 10, kInk, lx + 34, ly, Align::Left, series->label);
  }

  // The plan's label first: it sits low, where its balance has reached zero.
  Obstacles obstacles{
      plot, {&chart.monthly, &chart.plan}, {kMonthlyWidth, kPlanWidth}, {}, {}, {}, nullptr};
  obstacles.placed.push_back({lx, plot.top - 8 - 38, lx + legend_w, plot.top - 8});
  // Both rings, so that neither plan's words cover the other's payoff.
  for (const ChartSeries* s : {&chart.plan, &chart.monthly})
    if (s->payoff_year) {
      const float x = plot.x(s->payoff_year), y = plot.y(0);
      obstacles.rings.push_back({s, {x - 5.5f, y - 5.5f, x + 5.5f, y + 5.5f}});
    }
  draw_payoff(pen, f, plot, chart.plan, kPlanColour, obstacles);
  draw_payoff(pen, f, plot, chart.monthly, kMonthlyColour, obstacles);
}

void draw_chart_page(const Hpdf& h, HPDF_Doc pdf, Sheet s, const Fonts& f,
                     const BalanceChart& chart) {
  const Pen pen{h, add_page(h, pdf, s)};
  const float m = 48;
  const float centre = s.width / 2;
  float y = s.height - m - 10;
  if (!chart.lender.empty()) {
    pen.text(f.sans, 10, kMuted, centre, y, Align::Centre, chart.lender);
    y -= 22;
  }
  pen.text(f.bold, 15, kInk, centre, y, Align::Centre, chart.title);
  y -= 19;
  pen.text(f.sans, 12, kInk, centre, y, Align::Centre, chart.client);
  y -= 36;
  const Box area{m, m + 82, s.width - m, y + 12};
  draw_plot(pen, f, chart, area);

  // The figures under the chart: each plan's interest and payoff, then the interest saved.
  float label_room = 0;
  for (const ChartTick& t : chart.y_ticks)
    label_room = std::max(label_room, pen.text_width(f.sans, 9, t.label));
  const float left = area.left + label_room + 8, right = area.right, bottom = area.bottom + 36;
  const float c1 = left, c2 = left + 0.62f * (right - left), c3 = left + 0.70f * (right - left);
  float ty = bottom - 56;
  pen.text(f.bold, 10, kInk, c1, ty, Align::Left, chart.plan_heading);
  pen.text(f.bold, 10, kInk, c2, ty, Align::Right, chart.interest_heading);
  pen.text(f.bold, 10, kInk, c3, ty, Align::Left, chart.payoff_heading);
  pen.line(kMuted, 0.5f, c1, ty - 4, right, ty - 4);
  for (const auto& [series, colour] :
       {std::pair{&chart.monthly, kMonthlyColour}, std::pair{&chart.plan, kPlanColour}}) {
    ty -= 15;
    pen.text(f.sans, 10, colour, c1, ty, Align::Left, series->label);
    pen.text(f.sans, 10, kInk, c2, ty, Align::Right, series->total_interest);
    pen.text(f.sans, 10, kInk, c3, ty, Align::Left, series->payoff_text);
  }
  ty -= 22;
  pen.text(f.bold, 12, kInk, c1, ty, Align::Left, chart.saved_label + ": " + chart.saved);
}

// The client hand-out: the benefits, the two plans side by side and the chart on the first
// page, the loan and the year-by-year schedule after it, every page numbered.

constexpr float kMargin = 54;          // three quarters of an inch all round
constexpr float kFooterBaseline = 34;  // the note and the page number
constexpr Colour kBoxTint{0.93f, 0.97f, 0.94f};
constexpr Colour kRowTint{0.955f, 0.955f, 0.955f};

void fill_box(const Pen& pen, Colour c, const Box& b) {
  pen.h.HPDF_Page_SetRGBFill(pen.page, c.r, c.g, c.b);
  pen.h.HPDF_Page_Rectangle(pen.page, b.left, b.bottom, b.right - b.left, b.top - b.bottom);
  pen.h.HPDF_Page_Fill(pen.page);
}

// The words of `text` in lines no wider than `width`.
std::vector<std::string> wrap(const Pen& pen, HPDF_Font font, float size, const std::string& text,
                              float width) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find(' ', at), text.size());
    const std::string word = text.substr(at, end - at);
    const std::string longer = line.empty() ? word : line + " " + word;
    if (!line.empty() && pen.text_width(font, size, longer) > width) {
      lines.push_back(line);
      line = word;
    } else {
      line = longer;
    }
    at = end + 1;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// A table's type size and column widths: each column as wide as its widest text, at the
// largest size up to `most` at which every column fits `width` with a gap between columns.
struct TableFit {
  float size = 0;
  float gap = 0;
  std::vector<float> widths;
  float row_height() const { return 1.55f * size; }
  float width() const {
    float w = gap * (widths.size() - 1);
    for (float c : widths) w += c;
    return w;
  }
};

TableFit fit_table(const Pen& pen, const Fonts& f, const HandoutTable& t, float width, float most) {
  const std::size_t n = t.headings.size();
  std::vector<float> unit(n, 0);  // widths at a size of one point
  auto widen = [&](std::size_t c, HPDF_Font font, const std::string& text) {
    if (c < n) unit[c] = std::max(unit[c], pen.text_width(font, 1, text));
  };
  for (std::size_t c = 0; c < n; ++c) widen(c, f.bold, t.headings[c]);
  for (const auto& row : t.rows)
    for (std::size_t c = 0; c < row.size(); ++c) widen(c, f.sans, row[c]);
  for (std::size_t c = 0; c < t.totals.size(); ++c) widen(c, f.bold, t.totals[c]);
  constexpr float kGapEms = 1.6f;  // between columns, in units of the type size
  // A heading over several columns is no wider than they are.
  for (const HandoutTable::Group& g : t.groups) {
    float span = kGapEms * (g.count - 1);
    for (int c = g.first; c < g.first + g.count; ++c) span += unit[c];
    const float need = pen.text_width(f.bold, 1, g.text);
    if (need > span) unit[g.first + g.count - 1] += need - span;
  }
  float total = kGapEms * (n - 1);
  for (float u : unit) total += u;
  TableFit fit;
  fit.size = std::min(most, std::floor(width / total * 4) / 4);
  fit.widths.resize(n);
  for (std::size_t c = 0; c < n; ++c) fit.widths[c] = unit[c] * fit.size;
  // What is left over widens the gaps, up to three times their size.
  fit.gap =
      std::min(kGapEms * 3 * fit.size,
               kGapEms * fit.size + (width - total * fit.size) / std::max<std::size_t>(1, n - 1));
  return fit;
}

// Rows `first` to `first + count` of the table from `top` down, with its headings, and its
// totals when `with_totals`; the height it took.
float draw_table(const Pen& pen, const Fonts& f, const HandoutTable& t, const TableFit& fit,
                 float left, float top, std::size_t first, std::size_t count, bool with_totals) {
  const float size = fit.size, row = fit.row_height(), right = left + fit.width();
  std::vector<float> col_left(fit.widths.size());
  for (std::size_t c = 0, x = 0; c < fit.widths.size(); ++c) {
    col_left[c] = left + x;
    x += fit.widths[c] + fit.gap;
  }
  auto cell = [&](HPDF_Font font, Colour colour, std::size_t c, float baseline,
                  const std::string& text) {
    if (c >= col_left.size()) return;
    if (c == 0)
      pen.text(font, size, colour, col_left[c], baseline, Align::Left, text);
    else
      pen.text(font, size, colour, col_left[c] + fit.widths[c], baseline, Align::Right, text);
  };
  float y = top;
  if (!t.groups.empty()) {
    y -= row;
    for (const HandoutTable::Group& g : t.groups) {
      const float from = col_left[g.first];
      const float to = col_left[g.first + g.count - 1] + fit.widths[g.first + g.count - 1];
      pen.text(f.bold, size, kMuted, (from + to) / 2, y + 0.45f * size, Align::Centre, g.text);
      pen.line(kMuted, 0.5f, from, y, to, y);
    }
  }
  y -= row;
  for (std::size_t c = 0; c < t.headings.size(); ++c)
    cell(f.bold, kInk, c, y + 0.45f * size, t.headings[c]);
  pen.line(kInk, 0.8f, left, y, right, y);
  for (std::size_t r = first; r < first + count && r < t.rows.size(); ++r) {
    y -= row;
    if ((r - first) % 2 == 1) fill_box(pen, kRowTint, {left, y, right, y + row});
    for (std::size_t c = 0; c < t.rows[r].size(); ++c)
      cell(f.sans, kInk, c, y + 0.45f * size, t.rows[r][c]);
  }
  if (with_totals && !t.totals.empty()) {
    pen.line(kInk, 0.8f, left, y, right, y);
    y -= row;
    for (std::size_t c = 0; c < t.totals.size(); ++c)
      cell(f.bold, kInk, c, y + 0.45f * size, t.totals[c]);
  }
  return top - y;
}

// The letterhead on the left, who the hand-out is for and by on the right; the height taken.
float draw_page_head(const Pen& pen, const Fonts& f, Sheet s, const Handout& h) {
  float left_y = s.height - kMargin;
  for (std::size_t i = 0; i < h.letterhead.size(); ++i) {
    const bool lender = i == 0;
    left_y -= 12;
    pen.text(lender ? f.bold : f.sans, lender ? 12 : 9, lender ? kInk : kMuted, kMargin, left_y,
             Align::Left, h.letterhead[i]);
  }
  float right_y = s.height - kMargin;
  const float right = s.width - kMargin;
  for (const auto& [label, value] :
       {std::pair<const char*, const std::string*>{"Prepared for", &h.prepared_for},
        {"Date", &h.date},
        {"Prepared by", &h.prepared_by}}) {
    if (value->empty()) continue;
    right_y -= 13;
    pen.text(f.sans, 10, kInk, right, right_y, Align::Right, *value);
    pen.text(f.sans, 8.5f, kMuted, right - pen.text_width(f.sans, 10, *value) - 6, right_y,
             Align::Right, label);
  }
  const float bottom = std::min(left_y, right_y) - 12;
  pen.line(kGrid, 0.8f, kMargin, bottom, right, bottom);
  return s.height - bottom;
}

void draw_footer(const Pen& pen, const Fonts& f, Sheet s, const Handout& h, int page, int pages) {
  pen.line(kGrid, 0.5f, kMargin, kFooterBaseline + 11, s.width - kMargin, kFooterBaseline + 11);
  pen.text(f.sans, 8.5f, kMuted, kMargin, kFooterBaseline, Align::Left, h.note);
  pen.text(f.sans, 8.5f, kMuted, s.width - kMargin, kFooterBaseline, Align::Right,
           "Page " + std::to_string(page) + " of " + std::to_string(pages));
}

// The benefit box from `top` down: the headline, the figures and the notes; its bottom.
float draw_benefit_box(const Pen& pen, const Fonts& f, Sheet s, const Handout& h, float top) {
  constexpr float kPad = 16;
  const float left = kMargin, right = s.width - kMargin;
  const float inner = right - left - 2 * kPad;
  std::vector<std::string> notes;
  for (const std::string& note : h.benefit_notes)
    for (std::string& line : wrap(pen, f.sans, 9.5f, note, inner)) notes.push_back(std::move(line));
  float height = kPad + 22 + 8;
  for (const HandoutFigure& b : h.benefits) height += b.strong ? 22 : 17;
  height += (notes.empty() ? 0 : 8 + 13 * notes.size()) + kPad - 4;
  const float bottom = top - height;
  fill_box(pen, kBoxTint, {left, bottom, right, top});
  pen.line(kPlanColour, 3, left, bottom, left, top);
  float y = top - kPad - 16;
  pen.text(f.bold, 19, kPlanColour, left + kPad, y, Align::Left, h.headline);
  y -= 10;
  for (const HandoutFigure& b : h.benefits) {
    const float size = b.strong ? 15 : 11;
    y -= b.strong ? 22 : 17;
    pen.text(b.strong ? f.bold : f.sans, size, kInk, left + kPad, y, Align::Left, b.label);
    pen.text(f.bold, size, kInk, right - kPad, y, Align::Right, b.value);
  }
  if (!notes.empty()) y -= 6;
  for (const std::string& line : notes) {
    y -= 13;
    pen.text(f.sans, 9.5f, kMuted, left + kPad, y, Align::Left, line);
  }
  return bottom;
}

// The first page: head, title, benefit box, the plans side by side and the chart.
void draw_summary_page(const Pen& pen, const Fonts& f, Sheet s, const Handout& h,
                       const std::optional<BalanceChart>& chart) {
  float y = s.height - draw_page_head(pen, f, s, h) - 30;
  pen.text(f.bold, 22, kInk, kMargin, y, Align::Left, h.title);
  y -= 18;
  pen.text(f.sans, 12, kMuted, kMargin, y, Align::Left, h.subtitle);
  y = draw_benefit_box(pen, f, s, h, y - 16) - 14;
  const float width = s.width - 2 * kMargin;
  TableFit fit = fit_table(pen, f, h.comparison, width, 11);
  fit.widths[0] += width - fit.width();  // the figures line up with the box's right edge
  y -= draw_table(pen, f, h.comparison, fit, kMargin, y, 0, h.comparison.rows.size(), true);
  if (chart) draw_plot(pen, f, *chart, {kMargin, kFooterBaseline + 24, s.width - kMargin, y - 14});
}

// The loan as typed, in two columns of label and figure; the height taken.
float draw_loan_facts(const Pen& pen, const Fonts& f, Sheet s, const HandoutTable& loan,
                      float top) {
  const float half = (s.width - 2 * kMargin) / 2, size = 9.5f, row = 14;
  float y = top - 14;
  pen.text(f.bold, 12, kInk, kMargin, y, Align::Left,
           loan.headings.empty() ? "" : loan.headings[0]);
  y -= 6;
  const std::size_t per_column = (loan.rows.size() + 1) / 2;
  for (std::size_t i = 0; i < loan.rows.size(); ++i) {
    const float x = kMargin + (i < per_column ? 0 : half + 18);
    const float ry = y - row * (i % per_column + 1);
    const float w = half - 18;
    if (loan.rows[i].size() < 2) continue;
    pen.text(f.sans, size, kMuted, x, ry, Align::Left, loan.rows[i][0]);
    pen.text(f.sans, size, kInk, x + w, ry, Align::Right, loan.rows[i][1]);
  }
  return top - (y - row * per_column) + 8;
}

// The schedule's pages: rows to a page, the first page also holding the loan's figures.
struct SchedulePlan {
  Sheet sheet;
  TableFit fit;
  std::vector<std::pair<std::size_t, std::size_t>> pages;  // first row, count
};

constexpr float kScheduleHeadRoom = 60;  // the small head and the title above the table

SchedulePlan plan_schedule(const Pen& measure, const Fonts& f, Sheet sheet, const Handout& h,
                           float loan_height) {
  SchedulePlan p{sheet, fit_table(measure, f, h.schedule, sheet.width - 2 * kMargin, 9), {}};
  const float row = p.fit.row_height();
  const float head_rows = (h.schedule.groups.empty() ? 1 : 2) * row;
  const float floor = kFooterBaseline + 24;
  // Rows that fit the first page (below the loan's figures) and every later one, the totals
  // counted as a row.
  const auto capacity = [&](bool first) {
    float room = sheet.height - kMargin - kScheduleHeadRoom - floor - head_rows;
    if (first) room -= loan_height;
    return std::max<std::size_t>(2, static_cast<std::size_t>(room / row));
  };
  const std::size_t rows = h.schedule.rows.size() + (h.schedule.totals.empty() ? 0 : 1);
  std::size_t pages = 1;
  while (capacity(true) + (pages - 1) * capacity(false) < rows) ++pages;
  // The rows shared out evenly, so that no page holds only a few.
  const std::size_t even = (rows + pages - 1) / pages;
  for (std::size_t at = 0, page = 0; page < pages; ++page) {
    const std::size_t count = std::min({even, capacity(page == 0), rows - at});
    p.pages.emplace_back(at, count);
    at += count;
  }
  // The totals are not a row of the table: the last page has one row fewer.
  if (!h.schedule.totals.empty()) --p.pages.back().second;
  return p;
}

void draw_schedule_page(const Pen& pen, const Fonts& f, const SchedulePlan& p, const Handout& h,
                        std::size_t index) {
  const Sheet s = p.sheet;
  float y = s.height - kMargin - 10;
  std::string head = h.title;
  if (!h.prepared_for.empty()) head += "  |  " + h.prepared_for;
  pen.text(f.sans, 9, kMuted, kMargin, y, Align::Left, head);
  pen.text(f.sans, 9, kMuted, s.width - kMargin, y, Align::Right, h.date);
  y -= 12;
  if (index == 0) y -= draw_loan_facts(pen, f, s, h.loan, y);
  y -= 26;
  pen.text(f.bold, 14, kInk, kMargin, y, Align::Left,
           index == 0 ? h.schedule_title : h.schedule_title + " (continued)");
  y -= 10;
  const auto [first, count] = p.pages[index];
  const bool last = index + 1 == p.pages.size();
  draw_table(pen, f, h.schedule, p.fit, kMargin, y, first, count, last);
}

// The hand-out's pages; the footers are written once the number of pages is known.
void draw_handout(const Hpdf& h, HPDF_Doc pdf, Paper paper, bool wide_schedule, const Fonts& f,
                  const Handout& handout, const std::optional<BalanceChart>& chart) {
  const Sheet first = sheet(paper, false);
  std::vector<std::pair<Pen, Sheet>> pages;
  pages.push_back({Pen{h, add_page(h, pdf, first)}, first});
  draw_summary_page(pages[0].first, f, first, handout, chart);

  const Sheet later = sheet(paper, wide_schedule);
  const Pen measure = pages[0].first;
  const float loan_height = 14 + 6 + 14 * ((handout.loan.rows.size() + 1) / 2) + 8;
  const SchedulePlan plan = plan_schedule(measure, f, later, handout, loan_height);
  for (std::size_t i = 0; i < plan.pages.size(); ++i) {
    pages.push_back({Pen{h, add_page(h, pdf, later)}, later});
    draw_schedule_page(pages.back().first, f, plan, handout, i);
  }
  for (std::size_t i = 0; i < pages.size(); ++i)
    draw_footer(pages[i].first, f, pages[i].second, handout, static_cast<int>(i + 1),
                static_cast<int>(pages.size()));
}

enum class Rendered { Document, Nothing, Failed };

// Whether the lender asked for the report's own lines in a PDF rather than the hand-out.
bool report_pages_wanted() {
  const char* wanted = std::getenv("QUORVANT_PDF");
  return wanted != nullptr && strcasecmp(wanted, "report") == 0;
}

// Whether the job was offered every byte of its report: a stopped report makes no hand-out.
bool whole_report_sent(const ReportText& report, const std::string& bytes) {
  const std::string stream = report_stream(report);
  return bytes.size() >= stream.size() && bytes.compare(0, stream.size(), stream) == 0;
}

// The job's PDF: the hand-out, or the pages of the report's lines that were sent and its chart.
Rendered render_pdf(const Hpdf& h, const PrintJobInfo& info, const std::string& bytes, Paper paper,
                    std::string* pdf_bytes, std::string* error) {
  const bool wide = info.kind == ReportKind::Wide;
  const bool handout = info.handout.has_value() && !report_pages_wanted();
  const std::vector<std::string> lines = sent_lines(info.report, bytes);
  if (lines.empty()) return Rendered::Nothing;
  if (handout && !whole_report_sent(info.report, bytes)) return Rendered::Nothing;
  int columns = std::max(wide ? 132 : 80, info.report.width);
  for (const std::string& l : lines) columns = std::max<int>(columns, l.size());
  columns = std::min(columns, kMostColumns);

  HPDF_STATUS failure = 0;
  HPDF_Doc pdf = h.HPDF_New(error_handler, &failure);
  if (!pdf) {
    if (error) *error = "cannot make a PDF";
    return Rendered::Failed;
  }
  h.HPDF_SetCompressionMode(pdf, HPDF_COMP_ALL);
  h.HPDF_SetInfoAttr(pdf, HPDF_INFO_CREATOR, "quorvant");
  std::string title = handout ? page_text(info.handout->title)
                      : wide  ? "Wide report"
                              : "Narrow report";
  if (!info.client_name.empty()) title += " - " + page_text(info.client_name);
  h.HPDF_SetInfoAttr(pdf, HPDF_INFO_TITLE, title.c_str());
  const char* encoding = "WinAnsiEncoding";  // ASCII as itself, and the Latin letters
  const Fonts fonts{h.HPDF_GetFont(pdf, "Courier", encoding),
                    h.HPDF_GetFont(pdf, "Helvetica", encoding),
                    h.HPDF_GetFont(pdf, "Helvetica-Bold", encoding)};

  if (handout) {
    draw_handout(h, pdf, paper, wide, fonts, *info.handout, info.chart);
  } else {
    const Sheet s = sheet(paper, wide);
    const TextLayout layout = text_layout(s, columns);
    const auto per_page = static_cast<std::size_t>(layout.lines_per_page);
    for (std::size_t from = 0; from < lines.size(); from += per_page)
      draw_text_page(h, pdf, s, fonts, layout, lines, from,
                     std::min(per_page, lines.size() - from));
    if (info.chart) draw_chart_page(h, pdf, s, fonts, *info.chart);
  }

  if (failure == 0 && h.HPDF_SaveToStream(pdf) == HPDF_OK) {
    pdf_bytes->resize(h.HPDF_GetStreamSize(pdf));
    auto size = static_cast<HPDF_UINT32>(pdf_bytes->size());
    h.HPDF_ResetStream(pdf);
    h.HPDF_ReadFromStream(pdf, reinterpret_cast<HPDF_BYTE*>(pdf_bytes->data()), &size);
    pdf_bytes->resize(size);
  }
  h.HPDF_Free(pdf);
  if (failure != 0 || pdf_bytes->empty()) {
    if (error) {
      char code[64];
      std::snprintf(code, sizeof code, "cannot make the PDF (error %04X)",
                    static_cast<unsigned>(failure));
      *error = code;
    }
    return Rendered::Failed;
  }
  return Rendered::Document;
}

// Whether a code page 437 byte is a letter, kept in file names.
bool is_letter(uint8_t byte) {
  if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z')) return true;
  const char32_t ch = cp437_to_unicode(byte);
  return (ch >= 0xC0 && ch <= 0x24F && ch != 0xD7 && ch != 0xF7) || (ch >= 0x391 && ch <= 0x3C9);
}

// A client name as a file name part in UTF-8: letters, digits and single hyphens, never empty.
std::string name_part(const std::string& client) {
  std::string out;
  for (char c : client) {
    const auto byte = static_cast<uint8_t>(c);
    if (is_letter(byte) || (byte >= '0' && byte <= '9'))
      append_utf8(out, cp437_to_unicode(byte));
    else if (!out.empty() && out.back() != '-')
      out.push_back('-');
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out.empty() ? "client" : out;
}

bool ends_with_pdf(const std::string& path) {
  return path.size() >= 4 && strcasecmp(path.c_str() + path.size() - 4, ".pdf") == 0;
}

class PdfFileDestination : public SpoolingDestination {
 public:
  explicit PdfFileDestination(std::string path) : path_(std::move(path)) {}
  ~PdfFileDestination() override { discard_temp(); }

 protected:
  bool begin_job(const PrintJobInfo& info, std::string* error) override {
    discard_temp();
    hpdf_ = load_hpdf(error);
    if (!hpdf_) return false;
    paper_ = paper_from_environment();
    if (path_.empty()) return fail(error, ENOENT);
    struct stat st {};
    folder_ = path_.back() == '/' || (stat(path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    if (folder_) stem_ = folder_name(info);
    // Hidden and without the .pdf ending, so that a half-written PDF is never taken for one.
    if (!file_.open(candidate(1))) return fail(error, file_.error_code());
    return true;
  }

  bool deliver_job(const PrintJobInfo& info, const std::string& bytes,
                   std::string* error) override {
    if (file_.fd() < 0 || !hpdf_) return true;
    std::string pdf;
    const Rendered rendered = render_pdf(*hpdf_, info, bytes, paper_, &pdf, error);
    if (rendered != Rendered::Document) {
      discard_temp();
      return rendered == Rendered::Nothing;
    }
    if (!file_.write(pdf)) return fail(error, file_.error_code());
    for (int n = 1; n < 1000; ++n) {
      if (file_.commit_as(candidate(n))) return true;
      if (file_.error_code() != EEXIST) return fail(error, file_.error_code());
    }
    return fail_and_discard(error, EEXIST);
  }

 private:
  // Client, report and time: Jane-Doe_wide_2026-12-22_1530-05.
  static std::string folder_name(const PrintJobInfo& info) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H%M-%S", &local);
    return name_part(info.client_name) + (info.kind == ReportKind::Wide ? "_wide_" : "_narrow_") +
           stamp;
  }

  // The n-th name to try: the plain one, then -2, -3 ... before the ending.
  std::string candidate(int n) const {
    // Appended rather than "-" + to_string(n): GCC 12 at -O3 sees a false overlap in the latter.
    std::string suffix;
    if (n > 1) {
      suffix = "-";
      suffix += std::to_string(n);
    }
    if (folder_) return path_ + (path_.back() == '/' ? "" : "/") + stem_ + suffix + ".pdf";
    if (ends_with_pdf(path_))
      return path_.substr(0, path_.size() - 4) + suffix + path_.substr(path_.size() - 4);
    return path_ + suffix;
  }

  bool fail(std::string* error, int code) const {
    if (error) *error = path_ + ": " + std::strerror(code);
    return false;
  }
  bool fail_and_discard(std::string* error, int code) {
    discard_temp();
    return fail(error, code);
  }

  void discard_temp() { file_.discard(); }

  std::string path_;
  const Hpdf* hpdf_ = nullptr;
  Paper paper_ = Paper::Letter;
  bool folder_ = false;
  std::string stem_;
  SafeFile file_{SafeFileOptions{.replace = false, .follow_links = false}};
};

// The same document as a PDF job on a print queue.
class PdfQueueDestination : public SpoolingDestination {
 public:
  explicit PdfQueueDestination(const std::string& queue)
      : queue_(make_queue_destination(queue, "application/pdf")) {}

 protected:
  bool begin_job(const PrintJobInfo& info, std::string* error) override {
    hpdf_ = load_hpdf(error);
    if (!hpdf_) return false;
    paper_ = paper_from_environment();
    return queue_->open_job(info, error);
  }

  bool deliver_job(const PrintJobInfo& info, const std::string& bytes,
                   std::string* error) override {
    std::string pdf;
    const Rendered rendered =
        hpdf_ ? render_pdf(*hpdf_, info, bytes, paper_, &pdf, error) : Rendered::Nothing;
    if (rendered == Rendered::Failed) pdf.clear();
    for (char c : pdf) queue_->put_byte(static_cast<uint8_t>(c));
    std::string queue_error;
    const bool sent = queue_->close_job(&queue_error);  // an empty job sends nothing
    if (rendered == Rendered::Failed) return false;
    if (!sent && error) *error = queue_error;
    return sent;
  }

 private:
  std::unique_ptr<PrintDestination> queue_;
  const Hpdf* hpdf_ = nullptr;
  Paper paper_ = Paper::Letter;
};

}  // namespace

std::unique_ptr<PrintDestination> make_pdf_destination(const std::string& path) {
  return std::make_unique<PdfFileDestination>(path);
}

std::unique_ptr<PrintDestination> make_pdf_queue_destination(const std::string& queue) {
  return std::make_unique<PdfQueueDestination>(queue);
}

}  // namespace qv::platform
