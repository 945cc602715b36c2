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
#include "platform/print_dest.h"
#include "screen/console.h"
#include "screen/keyboard.h"
#include "screen/message.h"
#include "screen/screen_file.h"

namespace qv {

namespace {

constexpr int kAttempts = 5;
constexpr int kMessageRow = 24;

platform::PrintDestination* g_chosen = nullptr;
std::unique_ptr<platform::PrintDestination> g_from_environment;
platform::PrintDestination* g_job = nullptr;
bool g_stopped = false;

constexpr int kActivityRow = 13;  // the printing screen's line about where the report goes
constexpr uint8_t kActivityAttr = 0x1B;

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

bool open_print_job(const platform::PrintJobInfo& info) {
  std::string error;
  platform::PrintDestination* destination = g_chosen;
  if (!destination) {
    g_from_environment = platform::make_print_destination_from_environment(&error);
    destination = g_from_environment.get();
  }
  if (destination && destination->open_job(info, &error)) {
    g_job = destination;
    if (!g_chosen) show_activity(platform::print_route_from_environment());
    return true;
  }
  g_from_environment.reset();
  show_failure(error.empty() ? "the printer cannot be reached" : error);
  return false;
}

int16_t print_centred(const char* text, int width) {
  if (check_print_abort() == -1) return -1;
  for (int n = centre_indent(width, std::strlen(text)); n > 0; --n) {
    printer_put_byte(' ');
    if (check_print_abort() == -1) return -1;
  }
  for (const char* p = text; *p; ++p) {
    printer_put_byte(static_cast<uint8_t>(*p));
    if (check_print_abort() == -1) return -1;
  }
  printer_put_byte(13);
  if (check_print_abort() == -1) return -1;
  printer_put_byte(10);
  return check_print_abort();
}

int16_t print_report(ReportKind kind) {
  end_print_job();  // a job its caller left open belongs to an earlier report
  g_stopped = false;
  show_screen(ProgramScreen::Printing);
  draw_title();
  const platform::PrintJobInfo info = report_job(kind, g_loan, g_setup, g_results);
  if (!open_print_job(info)) return -1;

  const ReportText& report = info.report;
  auto line = kind == ReportKind::Wide ? print_wide_line : print_narrow_line;
  for (char c : report.setup) {
    if (check_print_abort() == -1) return -1;
    printer_put_byte(static_cast<uint8_t>(c));
  }
  for (int i = 0; i < report.top_lines; ++i)
    if (line("") == -1) return -1;
  for (const std::string& text : report.lines)
    if (line(text.c_str()) == -1) return -1;
  return 0;
}

}  // namespace

void use_print_destination(platform::PrintDestination* destination) {
  g_chosen = destination;
}

int printer_put_byte(uint8_t byte) {
  if (!g_job) return 0;
  uint8_t status = 0;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    status = g_job->put_byte(byte);
    if (!(status & platform::kPrinterTimeOut)) return 0;
  }
  return 1;
}

int16_t check_print_abort() {
  if (!key_ready()) return 0;
  const KeyCode key = get_key();
  if (key == KEY_ESC) {
    g_stopped = g_job != nullptr;
    return -1;
  }
  // A pause lasts until the next key, which only resumes, whatever it is.
  if ((key & 0xFF) == ' ') get_key();
  return 0;
}

int16_t print_wide_line(const char* text) {
  return print_centred(text, g_setup.wide_width);
}
int16_t print_narrow_line(const char* text) {
  return print_centred(text, g_setup.narrow_width);
}

bool report_stopped() {
  return g_stopped;
}

int16_t print_wide_report() {
  return print_report(ReportKind::Wide);
}
int16_t print_narrow_report() {
  return print_report(ReportKind::Narrow);
}

void end_print_job() {
  if (!g_job) return;
  std::string error;
  const bool delivered = g_job->close_job(&error);
  g_job = nullptr;
  g_from_environment.reset();
  if (!delivered) show_failure(error.empty() ? "the job was not delivered" : error);
}

}  // namespace qv
