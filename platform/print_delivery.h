// Where a printed report went, in the words the officer is told, and the PDF folder's names.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace qv::platform {

enum class ReportKind { Wide, Narrow };

// How a delivered job reached its place.
enum class Delivery { None, Written, Sent, Saved };

struct Delivered {
  Delivery how = Delivery::None;
  std::string place;  // the file, device, queue or PDF file name; empty for the default queue
};

// The words that say where a report went: `lead` then `place`, as in "Wide report written to "
// and "QUORVANT.PRN". Kept apart so that a narrow screen can shorten the place alone.
struct DeliveryWords {
  std::string lead;
  std::string place;
  std::string sentence() const { return lead + place; }
};

// Both empty for Delivery::None.
DeliveryWords delivery_words(ReportKind kind, const Delivered& where);

// The name a PDF folder gives a job, before any "-2" and the ending: the client part (already
// a file name), the report's kind and the local time, as in Jane-Doe_wide_2026-12-22_1530-05.
std::string pdf_job_stem(std::string_view client_part, ReportKind kind, const std::tm& local);
// The report kind of a file named from pdf_job_stem (with any "-2", "-3" ... and ".pdf"),
// nothing for a name made otherwise.
std::optional<ReportKind> pdf_job_kind(std::string_view file_name);
// What the officer is told of a PDF saved in a folder under `file_name`, as the results screen
// tells it: "Wide report saved as Jane-Doe_wide_2026-12-22_1530-05.pdf"; empty for a name
// pdf_job_stem did not make.
std::string saved_pdf_sentence(std::string_view file_name);

}  // namespace qv::platform
