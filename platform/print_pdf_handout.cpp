// The client hand-out as PDF pages: the benefits, the two plans side by side and the chart on
// the first page, the loan and the year-by-year schedule after it, every page numbered.
#include "platform/print_pdf_handout.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/print_pdf_chart.h"
#include "platform/print_pdf_pen.h"

namespace qv::platform {

namespace {

constexpr float kMargin = 54;          // three quarters of an inch all round
constexpr float kFooterBaseline = 34;  // the note and the page number
constexpr Colour kBoxTint{0.93f, 0.97f, 0.94f};
constexpr Colour kRowTint{0.955f, 0.955f, 0.955f};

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
}  // namespace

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

}  // namespace qv::platform
