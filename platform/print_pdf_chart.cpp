// The balance chart page of a PDF hand-out: axes and ticks, both curves with their dots, the
// legend, each payoff year labelled where no curve runs, and the figures under the chart.
#include "platform/print_pdf_chart.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace qv::platform {

namespace {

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

  // Whether a leader from (x0, y0) to (x1, y1) would run through words or the other ring.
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

constexpr float kMargin = 48;

// The lender, the title and the client, centred; the height below them where the plot starts.
float draw_heading(const Pen& pen, const Fonts& f, Sheet s, const BalanceChart& chart) {
  const float centre = s.width / 2;
  float y = s.height - kMargin - 10;
  if (!chart.lender.empty()) {
    pen.text(f.sans, 10, kMuted, centre, y, Align::Centre, chart.lender);
    y -= 22;
  }
  pen.text(f.bold, 15, kInk, centre, y, Align::Centre, chart.title);
  y -= 19;
  pen.text(f.sans, 12, kInk, centre, y, Align::Centre, chart.client);
  y -= 36;
  return y;
}

// The plot's frame within `area`, with room on the left for the widest balance label, above
// for the axis's name and below for the years.
Plot frame_plot(const Pen& pen, const Fonts& f, const BalanceChart& chart, const Box& area) {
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
  return plot;
}

// Both axes with their ticks, labels and grid, and the zero line when balances go below it.
void draw_axes(const Pen& pen, const Fonts& f, const Plot& plot, const BalanceChart& chart,
               float left) {
  pen.text(f.bold, 10, kInk, left, plot.top + 12, Align::Left, chart.y_label);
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
}

// The legend in the top right corner, where a falling balance leaves the plot empty; the box
// it takes.
Box draw_legend(const Pen& pen, const Fonts& f, const Plot& plot, const BalanceChart& chart) {
  const Hpdf& h = pen.h;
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
  return {lx, plot.top - 8 - 38, lx + legend_w, plot.top - 8};
}

// The figures under the chart: each plan's interest and payoff, then the interest saved.
void draw_figures(const Pen& pen, const Fonts& f, const Plot& plot, const BalanceChart& chart) {
  const float c1 = plot.left, c2 = plot.left + 0.62f * (plot.right - plot.left),
              c3 = plot.left + 0.70f * (plot.right - plot.left);
  float ty = plot.bottom - 56;
  pen.text(f.bold, 10, kInk, c1, ty, Align::Left, chart.plan_heading);
  pen.text(f.bold, 10, kInk, c2, ty, Align::Right, chart.interest_heading);
  pen.text(f.bold, 10, kInk, c3, ty, Align::Left, chart.payoff_heading);
  pen.line(kMuted, 0.5f, c1, ty - 4, plot.right, ty - 4);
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

// The axes, both curves, the legend and the payoff labels, the plan's label first: it sits
// low, where its balance has reached zero.
void draw_plot_in(const Pen& pen, const Fonts& f, const BalanceChart& chart, const Plot& plot,
                  const Box& area) {
  draw_axes(pen, f, plot, chart, area.left);
  draw_series(pen, plot, chart.monthly, kMonthlyColour, kMonthlyWidth);
  draw_series(pen, plot, chart.plan, kPlanColour, kPlanWidth);
  Obstacles obstacles{
      plot, {&chart.monthly, &chart.plan}, {kMonthlyWidth, kPlanWidth}, {}, {}, {}, nullptr};
  obstacles.placed.push_back(draw_legend(pen, f, plot, chart));
  // Both rings, so that neither plan's words cover the other's payoff.
  for (const ChartSeries* s : {&chart.plan, &chart.monthly})
    if (s->payoff_year) {
      const float x = plot.x(s->payoff_year), y = plot.y(0);
      obstacles.rings.push_back({s, {x - 5.5f, y - 5.5f, x + 5.5f, y + 5.5f}});
    }
  draw_payoff(pen, f, plot, chart.plan, kPlanColour, obstacles);
  draw_payoff(pen, f, plot, chart.monthly, kMonthlyColour, obstacles);
}

}  // namespace

void draw_plot(const Pen& pen, const Fonts& f, const BalanceChart& chart, const Box& area) {
  draw_plot_in(pen, f, chart, frame_plot(pen, f, chart, area), area);
}

void draw_chart_page(const Hpdf& h, HPDF_Doc pdf, Sheet s, const Fonts& f,
                     const BalanceChart& chart) {
  const Pen pen{h, add_page(h, pdf, s)};
  // The plot from under the heading down to the figures below it.
  const Box area{kMargin, kMargin + 82, s.width - kMargin, draw_heading(pen, f, s, chart) + 12};
  const Plot plot = frame_plot(pen, f, chart, area);
  draw_plot_in(pen, f, chart, plot, area);
  draw_figures(pen, f, plot, chart);
}

}  // namespace qv::platform
