// A raw job on a print queue of the print server, sent whole when the report is done.
#include <cups/cups.h>

#include "platform/print_dest.h"

namespace qv::platform {

namespace {

std::string server_error() {
  const char* text = cupsLastErrorString();
  if (cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE || !text || !*text) return "";
  return text;
}

class QueueDestination : public SpoolingDestination {
 public:
  QueueDestination(std::string queue, std::string format)
      : queue_(std::move(queue)), format_(std::move(format)) {}

 protected:
  bool begin_job(const PrintJobInfo&, std::string* error) override {
    // Forget any server chosen earlier, so that this job follows the current environment.
    cupsSetServer(nullptr);
    cups_dest_t* dest =
        cupsGetNamedDest(CUPS_HTTP_DEFAULT, queue_.empty() ? nullptr : queue_.c_str(), nullptr);
    if (!dest) {
      if (error) {
        *error = queue_.empty() ? "no default print queue" : "no print queue \"" + queue_ + "\"";
        const std::string why = server_error();
        if (!why.empty()) *error += " (" + why + ")";
      }
      return false;
    }
    dest_name_ = dest->name;
    cupsFreeDests(1, dest);
    return true;
  }

  bool deliver_job(const PrintJobInfo& info, const std::string& bytes,
                   std::string* error) override {
    if (bytes.empty()) return true;
    std::string title = info.kind == ReportKind::Wide ? "Wide report" : "Narrow report";
    if (!info.client_name.empty()) title += " - " + info.client_name;
    const int job = cupsCreateJob(CUPS_HTTP_DEFAULT, dest_name_.c_str(), title.c_str(), 0, nullptr);
    if (job == 0) return fail(error, "cannot create a job");
    if (cupsStartDocument(CUPS_HTTP_DEFAULT, dest_name_.c_str(), job, title.c_str(),
                          format_.c_str(), 1) != HTTP_STATUS_CONTINUE) {
      cupsCancelJob2(CUPS_HTTP_DEFAULT, dest_name_.c_str(), job, 0);
      return fail(error, "cannot send the job");
    }
    const http_status_t sent = cupsWriteRequestData(CUPS_HTTP_DEFAULT, bytes.data(), bytes.size());
    const ipp_status_t finished = cupsFinishDocument(CUPS_HTTP_DEFAULT, dest_name_.c_str());
    if (sent != HTTP_STATUS_CONTINUE || finished > IPP_STATUS_OK_EVENTS_COMPLETE)
      return fail(error, "the job was not accepted");
    return true;
  }

 private:
  static bool fail(std::string* error, const char* what) {
    if (error) {
      *error = what;
      const std::string why = server_error();
      if (!why.empty()) *error += " (" + why + ")";
    }
    return false;
  }

  std::string queue_;
  std::string format_;
  std::string dest_name_;
};

}  // namespace

std::unique_ptr<PrintDestination> make_queue_destination(const std::string& queue) {
  return std::make_unique<QueueDestination>(queue, CUPS_FORMAT_RAW);
}

std::unique_ptr<PrintDestination> make_queue_destination(const std::string& queue,
                                                         const char* document_format) {
  return std::make_unique<QueueDestination>(queue, document_format);
}

}  // namespace qv::platform
