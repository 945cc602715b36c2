// The words that say where a report went, and the names PDF folders give their jobs.
#include "platform/print_delivery.h"

#include <cctype>
#include <utility>

namespace qv::platform {

namespace {

// Puts a finished delivery into words, and both builds and recognises the names of PDFs kept in a
// folder. A name is client part, kind word and time stamp; reading one works from the end, cutting
// off the ending, finding the last place of a kind word and requiring a stamp after it. The
// sentence for a saved PDF takes its kind from that reading and its words from delivery_words.
constexpr std::string_view kWide = "_wide_";
constexpr std::string_view kNarrow = "_narrow_";
constexpr const char* kStampFormat = "%Y-%m-%d_%H%M-%S";
// Has to match what kStampFormat writes, position by position: changing one without the other
// makes pdf_job_kind refuse newly built names.
constexpr std::string_view kStampShape = "0000-00-00_0000-00";  // '0' for a digit

bool all_digits(std::string_view text) {
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  // Empty text is no number, so a name with a bare "-" after its stamp is refused.
  return !text.empty();
}

// Whether `text` is a time stamp of pdf_job_stem, then nothing or "-" and a count.
bool stamp_then_count(std::string_view text) {
  if (text.size() < kStampShape.size()) return false;
  for (std::size_t i = 0; i < kStampShape.size(); ++i) {
    const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
    // Only the shape is checked: a month of 99 passes.
    if (kStampShape[i] == '0' ? !digit : text[i] != kStampShape[i]) return false;
  }
  const std::string_view count = text.substr(kStampShape.size());
  return count.empty() || (count[0] == '-' && all_digits(count.substr(1)));
}

}  // namespace

DeliveryWords delivery_words(ReportKind kind, const Delivered& where) {
  const std::string report = kind == ReportKind::Wide ? "Wide report " : "Narrow report ";
  switch (where.how) {
    case Delivery::Written:
      return {report + "written to ", where.place};
    case Delivery::Sent:
      return {report + "sent to ", where.place.empty() ? "the default printer" : where.place};
    case Delivery::Saved:
      return {report + "saved as ", where.place};
    case Delivery::None:
      break;
  }
  return {};
}

std::string pdf_job_stem(std::string_view client_part, ReportKind kind, const std::tm& local) {
  char stamp[32];
  std::strftime(stamp, sizeof stamp, kStampFormat, &local);
  return std::string(client_part) + std::string(kind == ReportKind::Wide ? kWide : kNarrow) + stamp;
}

std::optional<ReportKind> pdf_job_kind(std::string_view file_name) {
  constexpr std::string_view kEnding = ".pdf";
  if (file_name.size() <= kEnding.size() ||
      file_name.substr(file_name.size() - kEnding.size()) != kEnding)
    return std::nullopt;
  const std::string_view stem = file_name.substr(0, file_name.size() - kEnding.size());
  // Only the kind just before the time counts: a client part may hold the words too.
  for (const auto& [word, kind] :
       {std::pair{kWide, ReportKind::Wide}, std::pair{kNarrow, ReportKind::Narrow}}) {
    // In "A_wide_B_narrow_2026-12-22_1530-05" the text after "_wide_" starts with "B" and fails as
    // a stamp, so the narrow round decides. A stem that starts with the kind word has no client
    // part and is refused.
    const std::size_t at = stem.rfind(word);
    if (at != std::string_view::npos && at > 0 && stamp_then_count(stem.substr(at + word.size())))
      return kind;
  }
  return std::nullopt;
}

std::string saved_pdf_sentence(std::string_view file_name) {
  const std::optional<ReportKind> kind = pdf_job_kind(file_name);
  if (!kind) return "";
  return delivery_words(*kind, {Delivery::Saved, std::string(file_name)}).sentence();
}

}  // namespace qv::platform
