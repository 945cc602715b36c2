// The report's text on the sheets of a PDF hand-out, sized as a printer's form would be.
#include "platform/print_pdf_layout.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "platform/cp437.h"

namespace qv::platform {

namespace {

// The byte of the font encoding (WinAnsi) that shows a character, '?' where it has none.
char win_ansi(char32_t ch) {
  // 0x80..0x9F, where WinAnsi differs from Latin-1; 0 where it has no character.
  static constexpr char16_t kDiffering[32] = {
      u'\u20AC', 0,         u'\u201A', u'\u0192', u'\u201E', u'\u2026', u'\u2020', u'\u2021',
      u'\u02C6', u'\u2030', u'\u0160', u'\u2039', u'\u0152', 0,         u'\u017D', 0,
      0,         u'\u2018', u'\u2019', u'\u201C', u'\u201D', u'\u2022', u'\u2013', u'\u2014',
      u'\u02DC', u'\u2122', u'\u0161', u'\u203A', u'\u0153', 0,         u'\u017E', u'\u0178'};
  // These codes have the same value in WinAnsi as in Unicode. 0x7F to 0x9F must go through the
  // table instead.
  if ((ch >= 0x20 && ch < 0x7F) || (ch >= 0xA0 && ch <= 0xFF)) return static_cast<char>(ch);
  // The index is the distance from 0x80: the bullet U+2022 sits at 21, so it becomes byte 0x95.
  // Testing for 0 first keeps a NUL character from matching an empty slot.
  for (int i = 0; i < 32; ++i)
    if (kDiffering[i] != 0 && kDiffering[i] == ch) return static_cast<char>(0x80 + i);
  return '?';
}

constexpr float kSideMargin = 36.0f;     // half an inch left and right of the printed text
constexpr float kEndMargin = 21.6f;      // 0.3 inch above and below it
constexpr float kCourierAdvance = 0.6f;  // every Courier glyph is 0.6 of the size wide
constexpr float kLargestTextSize = 12.0f;
constexpr int kFormLines = 66;  // a printer's 11-inch form at 6 lines to the inch
constexpr int kMostColumns = 400;

}  // namespace

Paper paper_from_environment() {
  const char* paper = std::getenv("QUORVANT_PDF_PAPER");
  return paper && strcasecmp(paper, "a4") == 0 ? Paper::A4 : Paper::Letter;
}

Sheet sheet(Paper paper, bool landscape) {
  const Sheet portrait = paper == Paper::A4 ? Sheet{595.276f, 841.89f} : Sheet{612.0f, 792.0f};
  // Turning swaps the sides, so Letter becomes 792 by 612 points.
  return landscape ? Sheet{portrait.height, portrait.width} : portrait;
}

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

std::vector<std::string> sent_lines(const ReportText& report, const std::string& bytes) {
  // The stream is rebuilt and compared with the bytes, so the length of their common prefix tells
  // how far the job got. A form feed after the full stream lies beyond the comparison and adds
  // nothing.
  const std::string stream = report_stream(report);
  const std::size_t sent =
      std::mismatch(stream.begin(), stream.end(), bytes.begin(), bytes.end()).first -
      stream.begin();
  std::vector<std::string> lines;
  std::size_t at = report.setup.size();
  // Each call moves `at` past one line and its CR LF, and returns false once the sent bytes run
  // out. With `at` 3, a 10-character line and 9 bytes sent, 6 characters are kept and the walk
  // stops, since 9 is short of 15.
  auto take = [&](const std::string& text) {
    if (sent <= at) return false;
    const std::string line = centred_line(text, report.width);
    const std::size_t shown = line.size() - 2;  // without CR LF
    lines.push_back(line.substr(0, std::min(shown, sent - at)));
    at += line.size();
    return sent >= at;
  };
  // Top lines are taken too, so that `at` stays in step with the stream.
  for (int i = 0; i < report.top_lines; ++i)
    if (!take("")) return lines;
  for (const std::string& text : report.lines)
    if (!take(text)) return lines;
  return lines;
}

int text_columns(bool wide, int width, const std::vector<std::string>& lines) {
  int columns = std::max(wide ? 132 : 80, width);
  for (const std::string& l : lines) columns = std::max<int>(columns, l.size());
  // At 400 columns an upright Letter sheet still gives 540 / 240 = 2.25 points; longer lines run
  // past the computed width.
  return std::min(columns, kMostColumns);
}

TextLayout text_layout(Sheet s, int columns) {
  const float across = (s.width - 2 * kSideMargin) / (columns * kCourierAdvance);
  const float down = (s.height - 2 * kEndMargin) / kFormLines;
  TextLayout t{};
  // Rounding down keeps both fits. Letter turned, at 132 columns, allows 9.09 across and 8.61
  // down, so the size is 8.5 and 66 lines fit.
  t.size = std::clamp(std::floor(std::min(across, down) * 4) / 4, 1.0f, kLargestTextSize);
  t.left = (s.width - columns * kCourierAdvance * t.size) / 2;
  t.first_baseline = s.height - kEndMargin - 0.8f * t.size;
  t.lines_per_page = std::max(1, static_cast<int>((s.height - 2 * kEndMargin) / t.size));
  return t;
}

HPDF_Page add_page(const Hpdf& h, HPDF_Doc pdf, Sheet s) {
  HPDF_Page page = h.HPDF_AddPage(pdf);
  h.HPDF_Page_SetWidth(page, s.width);
  h.HPDF_Page_SetHeight(page, s.height);
  return page;
}

// The caller keeps `from + count` within `lines` and `count` within `lines_per_page`; neither is
// checked here.
void draw_text_page(const Hpdf& h, HPDF_Doc pdf, Sheet s, const Fonts& f, const TextLayout& t,
                    const std::vector<std::string>& lines, std::size_t from, std::size_t count) {
  HPDF_Page page = add_page(h, pdf, s);
  h.HPDF_Page_BeginText(page);
  h.HPDF_Page_SetFontAndSize(page, f.mono, t.size);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& line = lines[from + i];
    const std::size_t indent = line.find_first_not_of(' ');
    // A blank line draws nothing but keeps its row, because the baseline depends on `i`.
    if (indent == std::string::npos) continue;
    const std::string shown = page_text(line.substr(indent));
    // Leading spaces become an offset: 10 of them at size 8.5 move the text 51 points right.
    h.HPDF_Page_TextOut(page, t.left + indent * kCourierAdvance * t.size,
                        t.first_baseline - i * t.size, shown.c_str());
  }
  h.HPDF_Page_EndText(page);
}

}  // namespace qv::platform
