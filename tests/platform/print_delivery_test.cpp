// The words for a saved PDF as the browser side reads them from the file's name alone.
#include "platform/print_delivery.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::platform {
namespace {

// The tests go both ways over a saved PDF's file name: one reads names into the sentence shown for
// them, the other builds a name for a print job and reads its report kind back. A name that does
// not fit the pattern gives an empty sentence, not an error.
TEST(PrintDelivery, ThePdfFolderNamesTellTheirReport) {
  // The kind is the word just before the date: Wide_wide_narrow_2026-01-02 is a narrow report for
  // "Wide_wide".
  const struct {
    const char* name;
    const char* sentence;  // empty: not a name the PDF folder gives
  } cases[] = {
      {"Jane-Doe_wide_2026-12-22_1530-05.pdf",
       "Wide report saved as Jane-Doe_wide_2026-12-22_1530-05.pdf"},
      {"Jane-Doe_narrow_2026-12-22_1530-05-2.pdf",
       "Narrow report saved as Jane-Doe_narrow_2026-12-22_1530-05-2.pdf"},
      {"Wide_wide_narrow_2026-01-02_0304-05-17.pdf",
       "Narrow report saved as Wide_wide_narrow_2026-01-02_0304-05-17.pdf"},
      {"hand-out.pdf", ""},
      {"hand-out-2.pdf", ""},
      {"Jane-Doe_wide_2026-12-22_1530-05.prn", ""},
      {"Jane-Doe_wide_2026-12-22_1530.pdf", ""},
      {"Jane-Doe_wide_2026-12-22_1530-05-.pdf", ""},
      {"Jane-Doe_wide_2026-12-22_1530-05x.pdf", ""},
      {"_wide_2026-12-22_1530-05.pdf", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(saved_pdf_sentence(c.name), c.sentence);
  }
}

TEST(PrintDelivery, ANameMadeForAJobIsReadBack) {
  std::tm local{};
  // tm_year counts from 1900 and tm_mon from 0, so month 11 is December.
  local.tm_year = 2026 - 1900;
  local.tm_mon = 11;
  local.tm_mday = 22;
  local.tm_hour = 15;
  local.tm_min = 30;
  local.tm_sec = 5;
  EXPECT_EQ(pdf_job_stem("Jane-Doe", ReportKind::Wide, local), "Jane-Doe_wide_2026-12-22_1530-05");
  // A number after the seconds must not hide the kind.
  EXPECT_EQ(pdf_job_kind(pdf_job_stem("Jane-Doe", ReportKind::Narrow, local) + "-3.pdf"),
            ReportKind::Narrow);
}

}  // namespace
}  // namespace qv::platform
