// A raw job on a print queue of the print server, sent whole when the report is done. The
// print server's library is opened with the first job, so that a program that never prints
// to a queue never loads it.
#include <cups/cups.h>

#include "platform/cp437.h"
#include "platform/print_dest.h"
#include "platform/shared_library.h"

namespace qv::platform {

namespace {

// Each function is listed here once; the struct's pointers and the lookups in load_cups() both
// expand from this list, so a name added here is declared and searched for together.
#define QV_CUPS_FUNCTIONS(X) \
  X(cupsSetServer)           \
  X(cupsGetNamedDest)        \
  X(cupsFreeDests)           \
  X(cupsCreateJob)           \
  X(cupsStartDocument)       \
  X(cupsCancelJob2)          \
  X(cupsWriteRequestData)    \
  X(cupsFinishDocument)      \
  X(cupsLastError)           \
  X(cupsLastErrorString)

struct Cups {
// The type comes from the declaration in cups.h, so calls through the pointer are checked like
// direct ones. The leading :: picks the library's function, not the member of the same name.
#define QV_POINTER(name) decltype(&::name) name = nullptr;
  QV_CUPS_FUNCTIONS(QV_POINTER)
#undef QV_POINTER
};

// The library's functions, or nullptr with the reason it cannot be loaded.
const Cups* load_cups(std::string* error) {
  // Stops at the first function that is not found and returns false, so a table is never accepted
  // half filled.
  const auto fill = [](const Library& library, Cups& found, std::string* why) {
#define QV_FIND(name) \
  if (!find_function(library, #name, found.name, why)) return false;
    QV_CUPS_FUNCTIONS(QV_FIND)
#undef QV_FIND
    return true;
  };
  return load_functions<Cups>("QUORVANT_CUPS_LIBRARY", QV_CUPS_LIBRARY_NAME, QV_CUPS_PACKAGE, fill,
                              error);
}

std::string server_error(const Cups& cups) {
  const char* text = cups.cupsLastErrorString();
  // Statuses up to IPP_STATUS_OK_EVENTS_COMPLETE are the successful ones; any text that comes with
  // them is no reason for a failure.
  if (cups.cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE || !text || !*text) return "";
  return text;
}

class QueueDestination : public SpoolingDestination {
 public:
  QueueDestination(std::string queue, std::string format)
      : queue_(std::move(queue)), format_(std::move(format)) {}

 protected:
  // Only finds the queue and creates no job, so a wrong queue name is reported before
  // deliver_job() has anything to send.
  bool begin_job(const PrintJobInfo&, std::string* error) override {
    cups_ = load_cups(error);
    if (!cups_) return false;
    const Cups& cups = *cups_;
    // Forget any server chosen earlier, so that this job follows the current environment.
    cups.cupsSetServer(nullptr);
    // A null name asks for the default queue.
    cups_dest_t* dest = cups.cupsGetNamedDest(CUPS_HTTP_DEFAULT,
                                              queue_.empty() ? nullptr : queue_.c_str(), nullptr);
    if (!dest) {
      if (error) {
        *error = queue_.empty() ? "no default print queue" : "no print queue \"" + queue_ + "\"";
        const std::string why = server_error(cups);
        if (!why.empty()) *error += " (" + why + ")";
      }
      return false;
    }
    // The name must be copied before cupsFreeDests() releases it. It is kept apart from queue_,
    // which may be empty, while the job calls need an actual name.
    dest_name_ = dest->name;
    cups.cupsFreeDests(1, dest);
    return true;
  }

  bool deliver_job(const PrintJobInfo& info, const std::string& bytes,
                   std::string* error) override {
    // An empty report counts as success but creates no job and leaves delivered_ as it was.
    if (bytes.empty() || !cups_) return true;
    const Cups& cups = *cups_;
    std::string title = info.kind == ReportKind::Wide ? "Wide report" : "Narrow report";
    if (!info.client_name.empty())
      title += " - " + cp437_to_utf8(info.client_name);  // the server wants UTF-8
    const int job =
        cups.cupsCreateJob(CUPS_HTTP_DEFAULT, dest_name_.c_str(), title.c_str(), 0, nullptr);
    if (job == 0) return fail(cups, error, "cannot create a job");
    // The final 1 marks this as the job's last document, so the server need not wait for more.
    if (cups.cupsStartDocument(CUPS_HTTP_DEFAULT, dest_name_.c_str(), job, title.c_str(),
                               format_.c_str(), 1) != HTTP_STATUS_CONTINUE) {
      // The job already exists by now; without the cancel it would stay in the queue with no
      // document.
      cups.cupsCancelJob2(CUPS_HTTP_DEFAULT, dest_name_.c_str(), job, 0);
      return fail(cups, error, "cannot send the job");
    }
    const http_status_t sent =
        cups.cupsWriteRequestData(CUPS_HTTP_DEFAULT, bytes.data(), bytes.size());
    // Called even when the write failed, since it ends the request begun by cupsStartDocument();
    // both results are judged afterwards.
    const ipp_status_t finished = cups.cupsFinishDocument(CUPS_HTTP_DEFAULT, dest_name_.c_str());
    if (sent != HTTP_STATUS_CONTINUE || finished > IPP_STATUS_OK_EVENTS_COMPLETE)
      return fail(cups, error, "the job was not accepted");
    delivered_ = {Delivery::Sent, queue_};  // as the officer named it: empty for the default
    return true;
  }

 private:
  // Always returns false, so that a caller can report and leave in one statement; a null `error`
  // drops the text.
  static bool fail(const Cups& cups, std::string* error, const char* what) {
    if (error) {
      *error = what;
      const std::string why = server_error(cups);
      if (!why.empty()) *error += " (" + why + ")";
    }
    return false;
  }

  std::string queue_;
  std::string format_;
  std::string dest_name_;
  const Cups* cups_ = nullptr;
};

}  // namespace

std::unique_ptr<PrintDestination> make_queue_destination(const std::string& queue) {
  // The raw format tells the server to pass the bytes to the printer unfiltered.
  return std::make_unique<QueueDestination>(queue, CUPS_FORMAT_RAW);
}

std::unique_ptr<PrintDestination> make_queue_destination(const std::string& queue,
                                                         const char* document_format) {
  return std::make_unique<QueueDestination>(queue, document_format);
}

}  // namespace qv::platform
