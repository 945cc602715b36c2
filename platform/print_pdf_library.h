// The PDF library's functions, opened with the first PDF job so that other runs never load it.
#pragma once

#include <hpdf.h>

#include <string>

namespace qv::platform {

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

// Every function of the PDF library that the hand-outs call, called through this table only.
struct Hpdf {
#define QV_POINTER(name) decltype(&::name) name = nullptr;
  QV_HPDF_FUNCTIONS(QV_POINTER)
#undef QV_POINTER
};

// The PDF library's functions, or nullptr with the reason it cannot be loaded. The library is
// the one QUORVANT_PDF_LIBRARY names, else the one the program was built against.
const Hpdf* load_hpdf(std::string* error);

}  // namespace qv::platform
