// A raw printer device written byte by byte without blocking, with a time-out per attempt.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/print_dest.h"

namespace qv::platform {

namespace {

class DeviceDestination : public PrintDestination {
 public:
  DeviceDestination(std::string path, int timeout_ms)
      : path_(std::move(path)), timeout_ms_(timeout_ms) {}
  ~DeviceDestination() override { release(); }

  bool open_job(const PrintJobInfo&, std::string* error) override {
    release();
    write_errno_ = 0;
    delivered_ = {};
    fd_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) {
      if (error) *error = path_ + ": " + std::strerror(errno);
      return false;
    }
    // A device whose other end went away must cost a byte, not the program.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    saved_pipe_action_valid_ = sigaction(SIGPIPE, &ignore, &saved_pipe_action_) == 0;
    return true;
  }

  uint8_t put_byte(uint8_t byte) override {
    if (fd_ < 0) return kPrinterIoError;
    const uint8_t first = write_byte(byte);
    if (first != kPrinterTimeOut) return first;
    pollfd p{fd_, POLLOUT, 0};
    int ready;
    do {
      ready = ::poll(&p, 1, timeout_ms_);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) return kPrinterTimeOut;
    if (ready < 0) {
      if (!write_errno_) write_errno_ = errno;
      return kPrinterIoError;
    }
    return write_byte(byte);  // after a hang-up too, for the reason it gives
  }

  // Time-outs cost their bytes silently; a device that failed outright says so once the
  // report is over, so a report lost to an unplugged printer is not taken for printed.
  bool close_job(std::string* error) override {
    release();
    const int code = write_errno_;
    write_errno_ = 0;
    if (code == 0) {
      delivered_ = {Delivery::Sent, path_};
      return true;
    }
    if (error) *error = path_ + ": " + std::strerror(code);
    return false;
  }

  Delivered delivered_to() const override { return delivered_; }

 private:
  // 0 when the byte went, a time-out when the device would block, else an I/O error.
  uint8_t write_byte(uint8_t byte) {
    ssize_t n;
    do {
      n = ::write(fd_, &byte, 1);
    } while (n < 0 && errno == EINTR);
    if (n == 1) return 0;
    if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) return kPrinterTimeOut;
    if (!write_errno_) write_errno_ = errno;
    return kPrinterIoError;
  }

  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (saved_pipe_action_valid_) sigaction(SIGPIPE, &saved_pipe_action_, nullptr);
    saved_pipe_action_valid_ = false;
  }

  std::string path_;
  int timeout_ms_;
  int fd_ = -1;
  int write_errno_ = 0;  // the first error of the job, time-outs aside
  Delivered delivered_;
  struct sigaction saved_pipe_action_ {};
  bool saved_pipe_action_valid_ = false;
};

}  // namespace

std::unique_ptr<PrintDestination> make_device_destination(const std::string& path, int timeout_ms) {
  return std::make_unique<DeviceDestination>(path, timeout_ms);
}

}  // namespace qv::platform
