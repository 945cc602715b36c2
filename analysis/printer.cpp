// Printer output: bytes to the print destination with the keyboard polled after each one.
#include "analysis/printer.h"

#include <cstring>
#include <memory>
#include <string>

#include "analysis/print_job.h"
#include "analysis/reports.h"
#include "app/records.h"
#include "app/screens.h"
#include "app/title.h"
#include "platform/palette.h"
#include "platform/print_dest.h"
#include "screen/console.h"
#include "screen/keyboard.h"
#include "screen/message.h"
#include "screen/screen_file.h"

namespace qv {

namespace {

constexpr int kAttempts = 5;
constexpr int kMessageRow = 24;

constexpr int kActivityRow = 13;  // the printing screen's line about where the report goes
constexpr uint8_t kActivityAttr = palette::kScreenText;

// The printing screen asks to check the printer; a report that goes elsewhere says where.
void show_activity(platform::PrintRoute route) {
  const char* line = nullptr;
  switch (route) {
    case platform::PrintRoute::File:
      line = "Adding the report to the print file...";
      break;
    case platform::PrintRoute::Queue:
      line = "Sending the report to the print queue...";
      break;
    case platform::PrintRoute::Pdf:
      line = "Writing the PDF hand-out...";
      break;
    case platform::PrintRoute::PdfQueue:
      line = "Sending the PDF hand-out to the print queue...";
      break;
    default:
      return;
  }
  put_centred(kActivityRow, kActivityAttr, line);
}

// One line on the printing screen's key line, then a key to acknowledge it.
void show_failure(const std::string& reason) {
  show_message(kMessageRow, text_attr, "Cannot print: ", reason, ".");
}

}  // namespace

PrintSession::PrintSession(platform::PrintDestination* destination) : chosen_(destination) {}

void PrintSession::use_destination(platform::PrintDestination* destination) {
  chosen_ = destination;
}

bool PrintSession::open_job(const platform::PrintJobInfo& info) {
  std::string error;
  platform::PrintDestination* destination = chosen_;
  if (!destination) {
    from_environment_ = platform::make_print_destination_from_environment(&error);
    destination = from_environment_.get();
  }
  if (destination && destination->open_job(info, &error)) {
    job_ = destination;
    if (!chosen_) show_activity(platform::print_route_from_environment());
    return true;
  }
  from_environment_.reset();
  show_failure(error.empty() ? "the printer cannot be reached" : error);
  return false;
}

int16_t PrintSession::print_centred(const char* text, int width) {
  if (check_abort() == -1) return -1;
  for (int n = centre_indent(width, std::strlen(text)); n > 0; --n) {
    put_byte(' ');
    if (check_abort() == -1) return -1;
  }
  for (const char* p = text; *p; ++p) {
    put_byte(static_cast<uint8_t>(*p));
    if (check_abort() == -1) return -1;
  }
  put_byte(13);
  if (check_abort() == -1) return -1;
  put_byte(10);
  return check_abort();
}

int16_t PrintSession::print_report(ReportKind kind) {
  end_job();  // a job its caller left open belongs to an earlier report
  stopped_ = false;
  delivered_ = {};
  kind_ = kind;
  show_screen(ProgramScreen::Printing);
  draw_title();
  const platform::PrintJobInfo info = report_job(kind, g_loan, g_setup, g_results);
  if (!open_job(info)) return -1;

  const ReportText& report = info.report;
  const int width = kind == ReportKind::Wide ? g_setup.wide_width : g_setup.narrow_width;
  for (char c : report.setup) {
    if (check_abort() == -1) return -1;
    put_byte(static_cast<uint8_t>(c));
  }
  for (int i = 0; i < report.top_lines; ++i)
    if (print_centred("", width) == -1) return -1;
  for (const std::string& text : report.lines)
    if (print_centred(text.c_str(), width) == -1) return -1;
  return 0;
}

int PrintSession::put_byte(uint8_t byte) {
  if (!job_) return 0;
  uint8_t status = 0;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    status = job_->put_byte(byte);
    if (!(status & platform::kPrinterTimeOut)) return 0;
  }
  return 1;
}

int16_t PrintSession::check_abort() {
  if (!key_ready()) return 0;
  const KeyCode key = get_key();
  if (key == KEY_ESC) {
    stopped_ = job_ != nullptr;
    return -1;
  }
  // A pause lasts until the next key, which only resumes, whatever it is.
  if ((key & 0xFF) == ' ') get_key();
  return 0;
}

void PrintSession::end_job() {
  if (!job_) return;
  std::string error;
  const bool delivered = job_->close_job(&error);
  // A stopped report has its own notice: what went of it is not the report.
  if (delivered && !stopped_) delivered_ = platform::delivery_words(kind_, job_->delivered_to());
  job_ = nullptr;
  from_environment_.reset();
  if (!delivered) show_failure(error.empty() ? "the job was not delivered" : error);
}

}  // namespace qv
