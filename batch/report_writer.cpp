// Each analysed loan's report file: its name, its printer bytes, and the file written from them.
#include "batch/report_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "analysis/print_job.h"
#include "batch/names.h"
#include "platform/file_name.h"
#include "platform/print_dest.h"
#include "platform/safe_file.h"

namespace qv::batch {

namespace {

// A report replaces the one an earlier run left under its name, a link included. Each report
// is synced, as before; the folder is not, once per report, which would double the cost of a
// large book's reports.
constexpr platform::SafeFileOptions kReportWrite{
    .replace = true, .follow_links = false, .sync_folder = false};

mode_t new_file_mode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// A report's name, "<line>-<name>.prn" or ".pdf", or the hidden name a PDF is made under
// first, which is one of those with "." before it and ".<pid>.<n>.tmp" after.
bool report_name(std::string_view name) {
  if (!name.empty() && name.front() == '.') name.remove_prefix(1);
  std::size_t digits = 0;
  while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9') ++digits;
  if (digits == 0 || digits >= name.size() || name[digits] != '-') return false;
  return name.find(".prn") != name.npos || name.find(".pdf") != name.npos;
}

}  // namespace

void remove_abandoned_reports(const std::string& dir) {
  platform::remove_abandoned_temporaries_in(dir, report_name);
}

std::string report_path(const std::string& dir, long line, std::string_view client_name,
                        bool name_in_cp437, ReportFormat format) {
  std::string path = dir;
  if (!path.empty() && path.back() != '/') path += '/';
  std::string scratch;
  return path + std::to_string(line) + "-" +
         platform::client_file_name(name_as_utf8(client_name, name_in_cp437, scratch)) +
         (format == ReportFormat::Pdf ? ".pdf" : ".prn");
}

std::string report_bytes(ReportKind kind, const LoanInput& loan, const SetupRecord& setup,
                         const PlanResults& results) {
  std::string bytes = report_stream(kind, loan, setup, results);
  const int16_t form_feed =
      kind == ReportKind::Wide ? setup.wide_form_feed : setup.narrow_form_feed;
  if (form_feed == 'y') bytes += '\f';
  return bytes;
}

ReportWriter::ReportWriter(const SetupRecord& setup, std::string dir, ReportKind kind,
                           ReportFormat format)
    : setup_(setup),
      dir_(std::move(dir)),
      kind_(kind),
      format_(format),
      new_file_mode_(new_file_mode()) {}

bool ReportWriter::write(const LoanOutcome& outcome, std::string* why) const {
  const std::string path =
      report_path(dir_, outcome.line, given_name(outcome), outcome.name_in_cp437, format_);
  if (format_ == ReportFormat::Pdf) return write_pdf(outcome, path, why);
  return platform::write_file_safely(
      path, report_bytes(kind_, outcome.loan, setup_, outcome.results), kReportWrite, why);
}

bool ReportWriter::write_pdf(const LoanOutcome& outcome, const std::string& path,
                             std::string* why) const {
  // The destination never replaces a file, so it writes a name of this run's own, which then
  // replaces the report of an earlier run as a printer file would. It is a temporary file's
  // name, so that a later run removes it when a kill left it.
  const std::size_t slash = path.rfind('/');
  const std::string temp = path.substr(0, slash + 1) + "." + path.substr(slash + 1) + "." +
                           std::to_string(getpid()) + "." + std::to_string(pdf_count_++) + ".tmp";
  const platform::PrintJobInfo info = report_job(kind_, outcome.loan, setup_, outcome.results);
  // An interrupted run removes it, as it removes the destination's own temporary file.
  const platform::UnfinishedName unfinished(temp.c_str());
  const std::unique_ptr<platform::PrintDestination> pdf = platform::make_pdf_destination(temp);
  if (!pdf->open_job(info, why)) return false;
  for (const char c : report_bytes(info.kind, outcome.loan, setup_, outcome.results))
    pdf->put_byte(static_cast<uint8_t>(c));
  if (!pdf->close_job(why)) {
    unlink(temp.c_str());
    return false;
  }
  const bool mode_set = chmod(temp.c_str(), new_file_mode_) == 0;
  if (!mode_set) *why = path + ": " + std::strerror(errno);
  if (!mode_set || !platform::move_into_place(temp, path, kReportWrite, why)) {
    unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace qv::batch
