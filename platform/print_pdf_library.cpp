// Finding the PDF library's functions when the first PDF job needs them.
#include "platform/print_pdf_library.h"

#include "platform/shared_library.h"

namespace qv::platform {

const Hpdf* load_hpdf(std::string* error) {
  const auto fill = [](const Library& library, Hpdf& found, std::string* why) {
#define QV_FIND(name) \
  if (!find_function(library, #name, found.name, why)) return false;
    QV_HPDF_FUNCTIONS(QV_FIND)
#undef QV_FIND
    return true;
  };
  return load_functions<Hpdf>("QUORVANT_PDF_LIBRARY", QV_HPDF_LIBRARY_NAME, QV_HPDF_PACKAGE, fill,
                              error);
}

}  // namespace qv::platform
