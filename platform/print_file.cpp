// The file destination, the spooling base and the choice of destination from the settings.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/print_dest.h"

namespace qv::platform {

// Holds a spooled job in memory until it closes, writes a file job straight to its file, and turns
// a setting into a destination. A spooled job runs from open_job through put_byte to close_job;
// the derived class can refuse it in begin_job and gets the kept description and all the bytes in
// deliver_job. make_print_destination and print_route read a setting in the same order through
// kind_of, so a new kind has to be added to both.
bool SpoolingDestination::open_job(const PrintJobInfo& info, std::string* error) {
  bytes_.clear();
  info_ = info;
  delivered_ = {};
  return begin_job(info, error);
}

uint8_t SpoolingDestination::put_byte(uint8_t byte) {
  bytes_.push_back(static_cast<char>(byte));
  return 0;
}

bool SpoolingDestination::close_job(std::string* error) {
  // Cleared first, so that a delivery that succeeds without making anything reports
  // Delivery::None.
  delivered_ = {};
  const bool ok = deliver_job(info_, bytes_, error);
  bytes_.clear();
  // deliver_job may have set the place before it failed.
  if (!ok) delivered_ = {};
  return ok;
}

namespace {

class FileDestination : public PrintDestination {
 public:
  explicit FileDestination(std::string path) : path_(std::move(path)) {}
  ~FileDestination() override {
    if (file_) std::fclose(file_);
  }

  bool open_job(const PrintJobInfo&, std::string* error) override {
    // A job still open is closed here, which also flushes its buffered bytes; file_ is assigned
    // again below even when the new open fails, so it is not closed twice.
    if (file_) std::fclose(file_);
    delivered_ = {};
    // Appending keeps whatever earlier prints left in the file. Not blocking: a FIFO in the
    // file's place with nobody reading it is refused at once instead of holding the program,
    // and one that cannot take more bytes fails the write.
    write_errno_ = 0;
    const int fd = ::open(path_.c_str(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    file_ = fd >= 0 ? fdopen(fd, "ab") : nullptr;
    if (!file_) {
      // The message is made before the close, which could change errno.
      if (error) *error = path_ + ": " + std::strerror(errno);
      if (fd >= 0) ::close(fd);
      return false;
    }
    return true;
  }

  uint8_t put_byte(uint8_t byte) override {
    if (!file_) return kPrinterIoError;
    // The stream buffers, so a full disk may show only at a later byte or at the final flush in
    // close_job.
    if (std::fputc(byte, file_) != EOF) return 0;
    if (!write_errno_) write_errno_ = errno;
    return kPrinterIoError;
  }

  bool close_job(std::string* error) override {
    if (!file_) return true;
    errno = 0;
    // Flushes the remaining bytes, so a failure here can mean lost output; file_ is invalid
    // afterwards whatever the result.
    const bool close_failed = std::fclose(file_) != 0;
    file_ = nullptr;
    // The first failed byte explains the loss better than the close, so its code wins. A close
    // that fails without setting errno is reported as EIO below.
    const int code = write_errno_ ? write_errno_ : (close_failed ? errno : 0);
    write_errno_ = 0;
    if (code == 0 && !close_failed) {
      delivered_ = {Delivery::Written, path_};
      return true;
    }
    if (error) *error = path_ + ": " + std::strerror(code ? code : EIO);
    return false;
  }

  Delivered delivered_to() const override { return delivered_; }

 private:
  std::string path_;
  std::FILE* file_ = nullptr;
  int write_errno_ = 0;
  Delivered delivered_;
};

bool is_scheme_char(char c) {
  return c >= 'a' && c <= 'z';
}

// The kind word before the first ':' of a setting, or "" when the setting is a plain path.
std::string kind_of(const std::string& setting) {
  const std::size_t colon = setting.find(':');
  std::size_t letters = 0;
  while (letters < setting.size() && is_scheme_char(setting[letters])) ++letters;
  // The letters must run right up to the first colon: "cups:lab" gives "cups", while "C:/out.prn"
  // (no lower-case letter first) and "out/a:b" (3 letters, colon at 5) are plain paths.
  if (colon == std::string::npos || colon != letters || letters < 2) return "";
  return setting.substr(0, colon);
}

}  // namespace

std::unique_ptr<PrintDestination> make_file_destination(const std::string& path) {
  return std::make_unique<FileDestination>(path);
}

std::unique_ptr<PrintDestination> make_print_destination(const std::string& setting,
                                                         int device_timeout_ms,
                                                         std::string* error) {
  if (setting.empty()) return make_file_destination(kDefaultPrintFile);
  // Tested before kind_of, which stops at the "-" and would take the whole setting for a file
  // path. The prefix is 9 characters long.
  if (setting.rfind("cups-pdf:", 0) == 0) return make_pdf_queue_destination(setting.substr(9));
  const std::string kind = kind_of(setting);
  if (kind.empty()) return make_file_destination(setting);
  const std::string rest = setting.substr(kind.size() + 1);
  if (kind == "file") {
    if (rest.empty()) return make_file_destination(kDefaultPrintFile);
    return make_file_destination(rest);
  }
  if (kind == "device") {
    if (rest.empty()) {
      if (error) *error = "no device named";
      return nullptr;
    }
    return make_device_destination(rest, device_timeout_ms);
  }
  if (kind == "cups") return make_queue_destination(rest);
  if (kind == "pdf") {
    if (rest.empty()) {
      if (error) *error = "no PDF file named";
      return nullptr;
    }
    return make_pdf_destination(rest);
  }
  if (error) *error = "unknown printer kind \"" + kind + "\"";
  return nullptr;
}

PrintRoute print_route(const std::string& setting) {
  // "file:" without a path opens the default file in make_print_destination, so it counts as the
  // default here too.
  if (setting.empty() || setting == "file:") return PrintRoute::Default;
  if (setting.rfind("cups-pdf:", 0) == 0) return PrintRoute::PdfQueue;
  const std::string kind = kind_of(setting);
  if (kind.empty() || kind == "file") return PrintRoute::File;
  if (kind == "device") return PrintRoute::Device;
  if (kind == "cups") return PrintRoute::Queue;
  if (kind == "pdf") return PrintRoute::Pdf;
  return PrintRoute::Unknown;
}

PrintRoute print_route_from_environment() {
  const char* setting = std::getenv("QUORVANT_PRINTER");
  return print_route(setting ? setting : "");
}

std::unique_ptr<PrintDestination> make_print_destination_from_environment(std::string* error) {
  const char* setting = std::getenv("QUORVANT_PRINTER");
  int timeout_ms = kDefaultDeviceTimeoutMs;
  if (const char* t = std::getenv("QUORVANT_PRINTER_TIMEOUT")) {
    char* end = nullptr;
    // The whole text must be a number: "500" is taken, "500ms" leaves the default. An overflowing
    // number comes back as the largest long and fails the upper bound, which also keeps the cast
    // to int in range.
    const long value = std::strtol(t, &end, 10);
    // 0 would drop every byte of a printer that is only slow: it means the default, as does
    // anything that is not a positive number of milliseconds.
    if (end != t && *end == '\0' && value > 0 && value <= 3600000)
      timeout_ms = static_cast<int>(value);
  }
  return make_print_destination(setting ? setting : "", timeout_ms, error);
}

}  // namespace qv::platform
