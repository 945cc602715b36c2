// Files that appear whole or not at all: written beside their place, renamed into it.
#include "batch/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace qv::batch {

namespace {

// Shared by the whole process and atomic, so two threads opening files at once draw different
// numbers.
std::atomic<unsigned> g_counter{0};

bool fail(std::string* error, const std::string& what) {
  if (error != nullptr) *error = what + ": " + std::strerror(errno);
  return false;
}

}  // namespace

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so EIO gives fail() a reason to print.
      if (n == 0) errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool AtomicFile::open(const std::string& path, std::string* error) {
  discard();
  path_ = path;
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".%ld.%u.tmp", static_cast<long>(getpid()),
                  g_counter.fetch_add(1));
    // For /out/a.csv in process 412 with the counter at 3 this is /out/.a.csv.412.3.tmp. It stays
    // in the same folder because rename() cannot cross file systems.
    temp_ = folder + "." + base + suffix;
    // 0666 leaves the permissions to the user's umask, as for any new file.
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0) return true;
    if (errno != EEXIST) break;
  }
  // After EEXIST the name belongs to another file, which discard() would unlink if temp_ kept it.
  temp_.clear();
  return fail(error, path);
}

bool AtomicFile::write(std::string_view bytes, std::string* error) {
  return write_all(fd_, bytes) || fail(error, path_);
}

bool AtomicFile::commit(std::string* error) {
  // The bytes must be on disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (fsync(fd_) != 0) return fail(error, path_);
  const int fd = fd_;
  // Cleared before close(), which may release the descriptor even when it fails; a second close in
  // discard() could hit a number already reused.
  fd_ = -1;
  if (close(fd) != 0) return fail(error, path_);
  if (rename(temp_.c_str(), path_.c_str()) != 0) return fail(error, path_);
  temp_.clear();
  return true;
}

void AtomicFile::discard() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temp_.empty()) unlink(temp_.c_str());
  temp_.clear();
}

bool write_file_atomically(const std::string& path, std::string_view bytes, std::string* error) {
  AtomicFile file;
  return file.open(path, error) && file.write(bytes, error) && file.commit(error);
}

}  // namespace qv::batch
