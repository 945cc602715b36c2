// Where printed bytes go: a file, a raw printer device or a print queue, one job per report.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/handout.h"
#include "platform/print_delivery.h"

namespace qv::platform {

// One report as the printer output sends it: the setup string (as it is, no line end),
// `top_lines` empty lines, then each of `lines`, every line centred on `width`.
struct ReportText {
  std::string setup;
  int top_lines = 0;
  int width = 0;
  std::vector<std::string> lines;  // uncentred, without line ends; empty lines included
};

// Leading spaces of a line of `length` characters centred on `width`: width/2 - length/2,
// each division dropping the remainder, and never fewer than none.
int centre_indent(int width, std::size_t length);
// A centred line as the printer receives it: the leading spaces, the text, CR and LF.
std::string centred_line(std::string_view text, int width);
// Every byte the printer receives for `report`, in order, without a form feed.
std::string report_stream(const ReportText& report);

// The balance chart of a hand-out as figures and labels, ready to draw. Texts hold code page
// 437 bytes, as the records do.
inline constexpr int kChartYears = 30;

struct ChartSeries {
  std::string label;                              // legend text
  std::array<double, kChartYears + 1> balance{};  // [0] at the start, [y] after year y
  int payoff_year = 0;         // the year of the payoff month by the one payoff rule; 0 when not
                               // within the years
  std::string payoff_text;     // the payoff year in words
  std::string total_interest;  // dollar text
};

struct ChartTick {
  double value;
  std::string label;
};

struct BalanceChart {
  std::string lender;  // first letterhead line, may be empty
  std::string title;
  std::string client;  // "Prepared for ...", empty without a client name
  std::string x_label;
  std::string y_label;
  ChartSeries monthly;
  ChartSeries plan;
  // The value range of the balance axis: whole tick steps around every plotted point.
  double y_min = 0;
  double y_max = 0;
  std::vector<ChartTick> x_ticks;  // labelled years
  std::vector<ChartTick> y_ticks;  // balances, as dollar text
  // The table under the chart: its column headings, then the interest saved.
  std::string plan_heading, interest_heading, payoff_heading;
  std::string saved_label;
  std::string saved;  // dollar text
};

// What a job is about, given when it starts: destinations that title or lay out the report
// take it from here, the byte destinations only count on the bytes.
struct PrintJobInfo {
  ReportKind kind = ReportKind::Wide;
  std::string client_name;  // code page 437 bytes
  ReportText report;        // the bytes the job will be offered, as lines
  std::optional<BalanceChart> chart;
  // The client hand-out that PDF destinations make of the report, unless asked for the
  // report's own lines.
  std::optional<Handout> handout;
};

// Printer status as the PC printer service reports it; only the time-out bit is acted on.
inline constexpr uint8_t kPrinterTimeOut = 0x01;
inline constexpr uint8_t kPrinterIoError = 0x08;

class PrintDestination {
 public:
  virtual ~PrintDestination() = default;
  // Starts a job; false with a short reason when the destination cannot take one at all.
  virtual bool open_job(const PrintJobInfo& info, std::string* error) = 0;
  // Offers one byte of the open job; the printer status of that attempt.
  virtual uint8_t put_byte(uint8_t byte) = 0;
  // Ends the open job; false with a reason when it could not be delivered.
  virtual bool close_job(std::string* error) = 0;
  // Where the job that close_job ended went; Delivery::None when it was not delivered or
  // made nothing (the PDF of a stopped report), and from a destination that cannot tell.
  virtual Delivered delivered_to() const { return {}; }
};

// A destination that collects the whole job and delivers it at close, where it is whole:
// a print queue, or a renderer that lays the report out.
class SpoolingDestination : public PrintDestination {
 public:
  bool open_job(const PrintJobInfo& info, std::string* error) final;
  uint8_t put_byte(uint8_t byte) final;
  bool close_job(std::string* error) final;
  Delivered delivered_to() const final { return delivered_; }

 protected:
  // Checks that a job can be delivered at all, before any byte is collected.
  virtual bool begin_job(const PrintJobInfo& info, std::string* error) = 0;
  // Sets delivered_ to where the job went, when it went anywhere.
  virtual bool deliver_job(const PrintJobInfo& info, const std::string& bytes,
                           std::string* error) = 0;

  Delivered delivered_;

 private:
  PrintJobInfo info_;
  std::string bytes_;
};

// Appends every job to the file at `path`, creating it when needed.
std::unique_ptr<PrintDestination> make_file_destination(const std::string& path);
// A raw printer device (or any writable special file), opened without blocking; a byte that
// makes no progress within `timeout_ms` is reported as a time-out.
std::unique_ptr<PrintDestination> make_device_destination(const std::string& path, int timeout_ms);
// A raw job on a print queue of the print server; an empty name means the default queue.
std::unique_ptr<PrintDestination> make_queue_destination(const std::string& queue);
// The same for a document of another type (a MIME type such as "application/pdf").
std::unique_ptr<PrintDestination> make_queue_destination(const std::string& queue,
                                                         const char* document_format);
// Each job as a PDF: its text in a monospaced font, then a chart of the loan balance. `path`
// is a file (an existing one is kept and the job gets "-2", "-3" ... before ".pdf") or a
// folder (an existing one, or a path ending in '/'), where each job gets a name of its own.
std::unique_ptr<PrintDestination> make_pdf_destination(const std::string& path);
// The same PDF as a job on a print queue; an empty name means the default queue.
std::unique_ptr<PrintDestination> make_pdf_queue_destination(const std::string& queue);

inline constexpr const char* kDefaultPrintFile = "QUORVANT.PRN";
inline constexpr int kDefaultDeviceTimeoutMs = 1000;

// The destination a setting names: empty for the default file, "file:PATH" or a plain path
// for a file, "device:PATH", "cups:QUEUE" or "cups:" for the default queue, "pdf:PATH" for PDF
// files, "cups-pdf:QUEUE" or "cups-pdf:" for PDF jobs on a queue. A lower-case word
// of two or more letters before the first ':' that names none of these is refused.
std::unique_ptr<PrintDestination> make_print_destination(const std::string& setting,
                                                         int device_timeout_ms, std::string* error);
// The kind of place a setting of make_print_destination names.
enum class PrintRoute { Default, File, Device, Queue, Pdf, PdfQueue, Unknown };
PrintRoute print_route(const std::string& setting);
// The route of QUORVANT_PRINTER.
PrintRoute print_route_from_environment();

// The same from QUORVANT_PRINTER and QUORVANT_PRINTER_TIMEOUT (milliseconds).
std::unique_ptr<PrintDestination> make_print_destination_from_environment(std::string* error);

}  // namespace qv::platform
