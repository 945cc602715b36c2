// Files that appear whole or not at all: written beside their place, renamed into it.
#pragma once

#include <string>
#include <string_view>

namespace qv::batch {

// A new file at `path`, written to a temporary file in the same folder that replaces `path`
// only on commit. Destroying it uncommitted removes the temporary file.
class AtomicFile {
 public:
  AtomicFile() = default;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile() { discard(); }

  bool open(const std::string& path, std::string* error);
  bool write(std::string_view bytes, std::string* error);
  // Flushes the file to disk and moves it into place.
  bool commit(std::string* error);
  void discard();
  int fd() const { return fd_; }

 private:
  std::string path_;
  std::string temp_;
  int fd_ = -1;
};

// Writes `bytes` to `path` through an AtomicFile.
bool write_file_atomically(const std::string& path, std::string_view bytes, std::string* error);

// Writes every byte to `fd`, retrying after interruptions and short writes.
bool write_all(int fd, std::string_view bytes);

}  // namespace qv::batch
