// Where printed bytes go: a file, a raw printer device or a print queue, one job per report.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace qv {
struct LoanInput;
struct SetupRecord;
struct PlanResults;
}  // namespace qv

namespace qv::platform {

enum class ReportKind { Wide, Narrow };

// What a job is about, for destinations that title or render it. The pointers are the records
// the report is built from; they outlive the job.
struct PrintJobInfo {
  ReportKind kind = ReportKind::Wide;
  std::string client_name;
  const LoanInput* loan = nullptr;
  const SetupRecord* setup = nullptr;
  const PlanResults* results = nullptr;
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
};

// A destination that collects the whole job and delivers it at close, where it is whole:
// a print queue, or a renderer that lays the report out.
class SpoolingDestination : public PrintDestination {
 public:
  bool open_job(const PrintJobInfo& info, std::string* error) final;
  uint8_t put_byte(uint8_t byte) final;
  bool close_job(std::string* error) final;

 protected:
  // Checks that a job can be delivered at all, before any byte is collected.
  virtual bool begin_job(const PrintJobInfo& info, std::string* error) = 0;
  virtual bool deliver_job(const PrintJobInfo& info, const std::string& bytes,
                           std::string* error) = 0;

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
