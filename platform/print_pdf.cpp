// PDF hand-outs: a job's text on pages in a monospaced font, then a chart of the loan balance.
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

#include "analysis/balance_chart.h"
#include "app/records.h"
#include "platform/print_dest.h"
#include "platform/safe_file.h"

namespace qv::platform {

namespace {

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

using Page = std::vector<std::string>;

// The job as the paper would show it: the setup string and control bytes leave no mark, CR LF
// (or either alone) ends a line, a form feed starts a new sheet.
std::vector<Page> text_pages(const std::string& bytes, const std::string& setup) {
  // The setup string, or as much of it as was sent before the job was abandoned.
  std::size_t at = 0;
  while (at < setup.size() && at < bytes.size() && bytes[at] == setup[at]) ++at;
  if (at < setup.size() && at < bytes.size() && bytes[at] != '\f') at = 0;
  std::vector<Page> pages(1);
  std::string line;
  bool open_line = false, after_cr = false;
  auto end_line = [&] {
    pages.back().push_back(line);
    line.clear();
    open_line = false;
  };
  for (; at < bytes.size(); ++at) {
    const auto c = static_cast<unsigned char>(bytes[at]);
    const bool lf_of_crlf = c == '\n' && after_cr;
    after_cr = c == '\r';
    if (lf_of_crlf) continue;
    if (c == '\r' || c == '\n') {
      end_line();
    } else if (c == '\f') {
      if (open_line) end_line();
      pages.emplace_back();
    } else if (c >= 0x20) {
      line.push_back(c > 0x7E ? '?' : static_cast<char>(c));
      open_line = true;
    }
  }
  if (open_line) end_line();
  if (pages.back().empty()) pages.pop_back();  // the form feed that ends the job
  return pages;
}

// Text the base-14 fonts can show: ASCII, anything else as '?'.
std::string printable(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '?';
  return out;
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

HPDF_Page add_page(HPDF_Doc pdf, Sheet s) {
  HPDF_Page page = HPDF_AddPage(pdf);
  HPDF_Page_SetWidth(page, s.width);
  HPDF_Page_SetHeight(page, s.height);
  return page;
}

void draw_text_page(HPDF_Doc pdf, Sheet s, const Fonts& f, const TextLayout& t,
                    const std::vector<std::string>& lines, std::size_t from, std::size_t count) {
  HPDF_Page page = add_page(pdf, s);
  HPDF_Page_BeginText(page);
  HPDF_Page_SetFontAndSize(page, f.mono, t.size);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& line = lines[from + i];
    const std::size_t indent = line.find_first_not_of(' ');
    if (indent == std::string::npos) continue;
    HPDF_Page_TextOut(page, t.left + indent * kCourierAdvance * t.size,
                      t.first_baseline - i * t.size, line.c_str() + indent);
  }
  HPDF_Page_EndText(page);
}

struct Colour {
  float r, g, b;
};
constexpr Colour kInk{0, 0, 0};
constexpr Colour kMuted{0.35f, 0.35f, 0.35f};
constexpr Colour kGrid{0.85f, 0.85f, 0.85f};
constexpr Colour kMonthlyColour{0.16f, 0.33f, 0.66f};
constexpr Colour kPlanColour{0.0f, 0.55f, 0.28f};

enum class Align { Left, Centre, Right };

void text(HPDF_Page page, HPDF_Font font, float size, Colour c, float x, float y, Align align,
          const std::string& raw) {
  if (raw.empty()) return;
  const std::string s = printable(raw);
  HPDF_Page_SetFontAndSize(page, font, size);
  const float w = HPDF_Page_TextWidth(page, s.c_str());
  if (align == Align::Centre) x -= w / 2;
  if (align == Align::Right) x -= w;
  HPDF_Page_SetRGBFill(page, c.r, c.g, c.b);
  HPDF_Page_BeginText(page);
  HPDF_Page_TextOut(page, x, y, s.c_str());
  HPDF_Page_EndText(page);
}

float text_width(HPDF_Page page, HPDF_Font font, float size, const std::string& s) {
  HPDF_Page_SetFontAndSize(page, font, size);
  return HPDF_Page_TextWidth(page, printable(s).c_str());
}

void line(HPDF_Page page, Colour c, float width, float x0, float y0, float x1, float y1) {
  HPDF_Page_SetRGBStroke(page, c.r, c.g, c.b);
  HPDF_Page_SetLineWidth(page, width);
  HPDF_Page_MoveTo(page, x0, y0);
  HPDF_Page_LineTo(page, x1, y1);
  HPDF_Page_Stroke(page);
}

void dot(HPDF_Page page, Colour c, float x, float y, float radius) {
  HPDF_Page_SetRGBFill(page, c.r, c.g, c.b);
  HPDF_Page_Circle(page, x, y, radius);
  HPDF_Page_Fill(page);
}

// The plot's frame on the sheet and its mapping from year and balance to points.
struct Plot {
  float left, right, bottom, top;
  double y_min, y_max;
  float x(double year) const { return left + static_cast<float>(year / kYears) * (right - left); }
  float y(double balance) const {
    if (!std::isfinite(balance)) balance = balance > 0 ? y_max : y_min;
    balance = std::clamp(balance, y_min, y_max);
    return bottom + static_cast<float>((balance - y_min) / (y_max - y_min)) * (top - bottom);
  }
};

void draw_series(HPDF_Page page, const Plot& plot, const ChartSeries& s, Colour c, float width) {
  HPDF_Page_SetRGBStroke(page, c.r, c.g, c.b);
  HPDF_Page_SetLineWidth(page, width);
  HPDF_Page_SetLineJoin(page, HPDF_ROUND_JOIN);
  HPDF_Page_MoveTo(page, plot.x(0), plot.y(s.balance[0]));
  for (int y = 1; y <= kYears; ++y) HPDF_Page_LineTo(page, plot.x(y), plot.y(s.balance[y]));
  HPDF_Page_Stroke(page);
  for (int y = 0; y <= kYears; ++y) dot(page, c, plot.x(y), plot.y(s.balance[y]), width);
}

// The payoff year as a ringed dot on the zero line, its words beside it `lift` points up, where
// the paid-off plan leaves the plot empty.
void draw_payoff(HPDF_Page page, const Fonts& f, const Plot& plot, const ChartSeries& s, Colour c,
                 float lift) {
  if (!s.payoff_year) return;
  const float x = plot.x(s.payoff_year), y = plot.y(0);
  HPDF_Page_SetRGBStroke(page, c.r, c.g, c.b);
  HPDF_Page_SetLineWidth(page, 1.5f);
  HPDF_Page_Circle(page, x, y, 4.5f);
  HPDF_Page_Stroke(page);
  dot(page, c, x, y, 2.5f);
  const std::string words = "Paid off in year " + std::to_string(s.payoff_year);
  const float w = text_width(page, f.sans, 9, words);
  const bool room_right = x + 8 + w <= plot.right;
  if (lift > 12) line(page, c, 0.6f, x, y + 5, x, y + lift - 2);
  text(page, f.sans, 9, c, room_right ? x + 7 : x - 7, y + lift,
       room_right ? Align::Left : Align::Right, words);
}

void draw_chart_page(HPDF_Doc pdf, Sheet s, const Fonts& f, const BalanceChart& chart) {
  HPDF_Page page = add_page(pdf, s);
  const float m = 48;
  const float centre = s.width / 2;
  float y = s.height - m - 10;
  if (!chart.lender.empty()) {
    text(page, f.sans, 10, kMuted, centre, y, Align::Centre, chart.lender);
    y -= 22;
  }
  text(page, f.bold, 15, kInk, centre, y, Align::Centre, chart.title);
  y -= 19;
  text(page, f.sans, 12, kInk, centre, y, Align::Centre, chart.client);
  y -= 36;

  float label_room = 0;
  for (const ChartTick& t : chart.y_ticks)
    label_room = std::max(label_room, text_width(page, f.sans, 9, t.label));
  Plot plot{};
  plot.left = m + label_room + 8;
  plot.right = s.width - m;
  plot.top = y - 8;
  plot.bottom = m + 118;
  plot.y_min = chart.y_min;
  plot.y_max = chart.y_max > chart.y_min ? chart.y_max : chart.y_min + 1;

  text(page, f.bold, 10, kInk, m, plot.top + 12, Align::Left, chart.y_label);
  for (const ChartTick& t : chart.y_ticks) {
    const float ty = plot.y(t.value);
    line(page, kGrid, 0.5f, plot.left, ty, plot.right, ty);
    text(page, f.sans, 9, kInk, plot.left - 6, ty - 3, Align::Right, t.label);
  }
  for (int year = 0; year <= kYears; ++year)
    line(page, kInk, 0.6f, plot.x(year), plot.bottom, plot.x(year), plot.bottom - 3);
  for (const ChartTick& t : chart.x_ticks) {
    line(page, kInk, 0.6f, plot.x(t.value), plot.bottom, plot.x(t.value), plot.bottom - 5);
    text(page, f.sans, 9, kInk, plot.x(t.value), plot.bottom - 15, Align::Centre, t.label);
  }
  text(page, f.bold, 10, kInk, (plot.left + plot.right) / 2, plot.bottom - 30, Align::Centre,
       chart.x_label);
  line(page, kInk, 0.8f, plot.left, plot.bottom, plot.right, plot.bottom);
  line(page, kInk, 0.8f, plot.left, plot.bottom, plot.left, plot.top);
  if (plot.y_min < 0) line(page, kMuted, 0.8f, plot.left, plot.y(0), plot.right, plot.y(0));

  draw_series(page, plot, chart.monthly, kMonthlyColour, 1.6f);
  draw_series(page, plot, chart.plan, kPlanColour, 2.2f);
  draw_payoff(page, f, plot, chart.plan, kPlanColour, 6);
  draw_payoff(page, f, plot, chart.monthly, kMonthlyColour, 20);

  // The legend in the top right corner, where a falling balance leaves the plot empty.
  const float legend_w = std::max(text_width(page, f.sans, 10, chart.monthly.label),
                                  text_width(page, f.sans, 10, chart.plan.label)) +
                         40;
  const float lx = plot.right - legend_w - 6;
  float ly = plot.top - 8;
  HPDF_Page_SetRGBFill(page, 1, 1, 1);
  HPDF_Page_SetRGBStroke(page, kMuted.r, kMuted.g, kMuted.b);
  HPDF_Page_SetLineWidth(page, 0.5f);
  HPDF_Page_Rectangle(page, lx, ly - 38, legend_w, 38);
  HPDF_Page_FillStroke(page);
  for (const auto& [series, colour] :
       {std::pair{&chart.monthly, kMonthlyColour}, std::pair{&chart.plan, kPlanColour}}) {
    ly -= 15;
    line(page, colour, 2.2f, lx + 8, ly + 3, lx + 28, ly + 3);
    text(page, f.sans, 10, kInk, lx + 34, ly, Align::Left, series->label);
  }

  // The figures under the chart: each plan's interest and payoff, then the interest saved.
  const float c1 = plot.left, c2 = plot.left + 0.62f * (plot.right - plot.left),
              c3 = plot.left + 0.70f * (plot.right - plot.left);
  float ty = plot.bottom - 56;
  text(page, f.bold, 10, kInk, c1, ty, Align::Left, chart.plan_heading);
  text(page, f.bold, 10, kInk, c2, ty, Align::Right, chart.interest_heading);
  text(page, f.bold, 10, kInk, c3, ty, Align::Left, chart.payoff_heading);
  line(page, kMuted, 0.5f, c1, ty - 4, plot.right, ty - 4);
  for (const auto& [series, colour] :
       {std::pair{&chart.monthly, kMonthlyColour}, std::pair{&chart.plan, kPlanColour}}) {
    ty -= 15;
    text(page, f.sans, 10, colour, c1, ty, Align::Left, series->label);
    text(page, f.sans, 10, kInk, c2, ty, Align::Right, series->total_interest);
    text(page, f.sans, 10, kInk, c3, ty, Align::Left, series->payoff_text);
  }
  ty -= 22;
  text(page, f.bold, 12, kInk, c1, ty, Align::Left, chart.saved_label + ": " + chart.saved);
}

enum class Rendered { Document, Nothing, Failed };

// The job's PDF: its text pages, then the chart when the job carries the analysis.
Rendered render_pdf(const PrintJobInfo& info, const std::string& bytes, Paper paper,
                    std::string* pdf_bytes, std::string* error) {
  const bool wide = info.kind == ReportKind::Wide;
  std::string setup;
  int columns = wide ? 132 : 80;
  if (info.setup) {
    const char* s = wide ? info.setup->wide_printer_setup : info.setup->narrow_printer_setup;
    setup.assign(s, strnlen(s, kSettingChars + 1));
    columns = std::max<int>(columns, wide ? info.setup->wide_width : info.setup->narrow_width);
  }
  const std::vector<Page> pages = text_pages(bytes, setup);
  std::size_t line_count = 0;
  for (const Page& p : pages) {
    line_count += p.size();
    for (const std::string& l : p) columns = std::max<int>(columns, l.size());
  }
  if (line_count == 0) return Rendered::Nothing;
  columns = std::min(columns, kMostColumns);

  HPDF_STATUS failure = 0;
  HPDF_Doc pdf = HPDF_New(error_handler, &failure);
  if (!pdf) {
    if (error) *error = "cannot make a PDF";
    return Rendered::Failed;
  }
  HPDF_SetCompressionMode(pdf, HPDF_COMP_ALL);
  HPDF_SetInfoAttr(pdf, HPDF_INFO_CREATOR, "quorvant");
  std::string title = wide ? "Wide report" : "Narrow report";
  if (!info.client_name.empty()) title += " - " + printable(info.client_name);
  HPDF_SetInfoAttr(pdf, HPDF_INFO_TITLE, title.c_str());
  const Fonts fonts{HPDF_GetFont(pdf, "Courier", nullptr), HPDF_GetFont(pdf, "Helvetica", nullptr),
                    HPDF_GetFont(pdf, "Helvetica-Bold", nullptr)};

  const Sheet s = sheet(paper, wide);
  const TextLayout layout = text_layout(s, columns);
  const auto per_page = static_cast<std::size_t>(layout.lines_per_page);
  for (const Page& p : pages) {
    std::size_t from = 0;
    do {
      const std::size_t count = std::min(per_page, p.size() - from);
      draw_text_page(pdf, s, fonts, layout, p, from, count);
      from += count;
    } while (from < p.size());
  }
  if (info.loan && info.setup && info.results)
    draw_chart_page(pdf, s, fonts, build_balance_chart(*info.loan, *info.setup, *info.results));

  if (failure == 0 && HPDF_SaveToStream(pdf) == HPDF_OK) {
    pdf_bytes->resize(HPDF_GetStreamSize(pdf));
    auto size = static_cast<HPDF_UINT32>(pdf_bytes->size());
    HPDF_ResetStream(pdf);
    HPDF_ReadFromStream(pdf, reinterpret_cast<HPDF_BYTE*>(pdf_bytes->data()), &size);
    pdf_bytes->resize(size);
  }
  HPDF_Free(pdf);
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

// A client name as a file name part: letters, digits and single hyphens, never empty.
std::string name_part(const std::string& client) {
  std::string out;
  for (char c : client) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (keep)
      out.push_back(c);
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
    if (file_.fd() < 0) return true;
    std::string pdf;
    const Rendered rendered = render_pdf(info, bytes, paper_, &pdf, error);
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
    const std::string suffix = n > 1 ? "-" + std::to_string(n) : "";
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
    paper_ = paper_from_environment();
    return queue_->open_job(info, error);
  }

  bool deliver_job(const PrintJobInfo& info, const std::string& bytes,
                   std::string* error) override {
    std::string pdf;
    const Rendered rendered = render_pdf(info, bytes, paper_, &pdf, error);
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
