// Each analysed loan's report file: its name, its printer bytes, and the file written from them.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <string>
#include <string_view>

#include "analysis/reports.h"
#include "app/records.h"
#include "batch/loan_fields.h"

namespace qv::batch {

// How each loan's report is written: the printer's bytes, or a PDF of them.
enum class ReportFormat { Printer, Pdf };

// The report file of a loan: DIR/<line>-<client name>.prn, or .pdf, the name as every program
// makes it part of a file name (its letters, any script, and digits, other runs as '-'). The
// record's name is in code page 437 when `name_in_cp437`, else UTF-8 as the book gave it.
std::string report_path(const std::string& dir, long line, std::string_view client_name,
                        bool name_in_cp437 = true, ReportFormat format = ReportFormat::Printer);
// The report as the printer receives it, the form feed included when the settings ask for one.
std::string report_bytes(ReportKind kind, const LoanInput& loan, const SetupRecord& setup,
                         const PlanResults& results);

// Removes from `dir` the temporary files of reports that killed runs left: hidden names made
// from a report's name, "<line>-<name>.prn" or ".pdf", whose program is gone.
void remove_abandoned_reports(const std::string& dir);

// Writes the reports of one run into its folder, from any number of threads at once.
class ReportWriter {
 public:
  // Reads the permissions a new file gets under the user's umask, so build it before any thread
  // starts: the PDF destination sets the umask to 0 for a moment while it reads it.
  ReportWriter(const SetupRecord& setup, std::string dir, ReportKind kind, ReportFormat format);

  // Writes the report of `outcome`, replacing the one an earlier run left under its name; false
  // with the reason in `why` when it could not.
  bool write(const LoanOutcome& outcome, std::string* why) const;

 private:
  bool write_pdf(const LoanOutcome& outcome, const std::string& path, std::string* why) const;

  const SetupRecord& setup_;
  std::string dir_;
  ReportKind kind_;
  ReportFormat format_;
  mode_t new_file_mode_ = 0644;
  // Numbers this run's temporary PDF names, which must differ between threads.
  mutable std::atomic<unsigned> pdf_count_{0};
};

}  // namespace qv::batch
