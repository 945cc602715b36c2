// The sheet of a PDF hand-out and the report's text on it: paper, fonts, lines, their size.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/print_dest.h"
#include "platform/print_pdf_library.h"

namespace qv::platform {

enum class Paper { Letter, A4 };

// Letter unless QUORVANT_PDF_PAPER says A4.
Paper paper_from_environment();

// A page's size in points.
struct Sheet {
  float width;
  float height;
};

// The sheet of `paper`, turned when `landscape`.
Sheet sheet(Paper paper, bool landscape);

// The document's three fonts: the report's text, then the chart's plain and bold words.
struct Fonts {
  HPDF_Font mono, sans, bold;
};

// Code page 437 text as the page shows it in the font's encoding: each letter as itself,
// control bytes leaving no mark, as on a printer.
std::string page_text(const std::string& cp437);

// The report's lines that reached the destination, each with its centring spaces. The job
// was offered the report's stream up to where it was stopped, and perhaps a form feed after.
std::vector<std::string> sent_lines(const ReportText& report, const std::string& bytes);

// The columns the text is sized for: a printer's width for the report (132 wide, 80 narrow),
// or the widest of the page width and the `lines`, up to a limit.
int text_columns(bool wide, int width, const std::vector<std::string>& lines);

// Where the text goes on a sheet: the largest size, in quarter points, at which the columns
// fit across the sheet and a form's 66 lines, a size apart, fit down it.
struct TextLayout {
  float size;
  float left;
  float first_baseline;
  int lines_per_page;
};

TextLayout text_layout(Sheet s, int columns);

// A new page of the sheet's size.
HPDF_Page add_page(const Hpdf& h, HPDF_Doc pdf, Sheet s);

// One page of text: `count` of `lines` from `from`, each at its column.
void draw_text_page(const Hpdf& h, HPDF_Doc pdf, Sheet s, const Fonts& f, const TextLayout& t,
                    const std::vector<std::string>& lines, std::size_t from, std::size_t count);

}  // namespace qv::platform
