// Files written safely: beside their place, synced, and moved into it only once whole.
#pragma once

#include <climits>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace qv::platform {

// Writes every byte to `fd`, retrying after interruptions and short writes; false with errno
// set. Safe in a signal handler.
bool write_all(int fd, const void* bytes, std::size_t length);
inline bool write_all(int fd, std::string_view bytes) {
  return write_all(fd, bytes.data(), bytes.size());
}

struct SafeFileOptions {
  // false: an existing file is never overwritten; the commit fails with EEXIST.
  bool replace = true;
  // The new file takes the permissions of the regular file it replaces.
  bool keep_mode = false;
  // A symbolic link is written through: the new file replaces the link's target, and the
  // temporary file lies beside the target. Otherwise the link itself is replaced.
  bool follow_links = true;
  // An existing device or FIFO is written straight into, as a shell's ">" does, instead of
  // being replaced by a regular file.
  bool into_special = false;
  // The commit also syncs the folder, so that the new name survives a crash as the bytes do.
  bool sync_folder = true;
  // The permissions a new file is made with, the umask taken off (0600 for a secret).
  unsigned create_mode = 0666;
  // Opening first removes the temporary files of this target that killed programs left.
  bool remove_abandoned = false;
};

// One file being written. Until the commit the bytes go to a new temporary file in the
// target's folder, so a failure or a kill leaves what was there before; the commit syncs the
// file, renames it over the target and syncs the folder. Every failure leaves errno set, and,
// when `error` is given, "PATH: reason" there. The temporary file is removed by discard(),
// by the destructor, and by remove_unfinished_files() from a signal handler.
class SafeFile {
 public:
  explicit SafeFile(SafeFileOptions options = {}) : options_(options) {}
  ~SafeFile() { discard(); }
  SafeFile(const SafeFile&) = delete;
  SafeFile& operator=(const SafeFile&) = delete;

  bool open(const std::string& path, std::string* error = nullptr);
  bool write(const void* bytes, std::size_t length, std::string* error = nullptr);
  bool write(std::string_view bytes, std::string* error = nullptr) {
    return write(bytes.data(), bytes.size(), error);
  }
  bool commit(std::string* error = nullptr);
  // Commits under another name in the same folder as the opened path, for callers that try
  // names in turn; never with into_special. Without `replace`, a commit that finds its name
  // taken fails with EEXIST and keeps the finished file for the next name.
  bool commit_as(const std::string& path, std::string* error = nullptr);
  void discard();

  int fd() const { return fd_; }
  // The errno of the last failure, 0 when there was none.
  int error_code() const { return error_; }
  // True when the opened path is a device or FIFO written straight into.
  bool direct() const { return direct_; }

 private:
  bool fail(int code, std::string* error);
  bool finish(const char* target, std::string* error);

  SafeFileOptions options_;
  std::string path_;  // as the caller named it, for messages
  char target_[PATH_MAX] = {};
  char temp_[PATH_MAX] = {};
  int fd_ = -1;
  int error_ = 0;
  int slot_ = -1;
  bool direct_ = false;
  bool had_target_ = false;
  unsigned target_mode_ = 0;
};

// Writes `bytes` to `path` through a SafeFile.
bool write_file_safely(const std::string& path, std::string_view bytes,
                       const SafeFileOptions& options = {}, std::string* error = nullptr);

// Moves the finished file `temp` over `path` as a SafeFile commit does (the same folder
// is expected), then syncs the folder.
bool move_into_place(const std::string& temp, const std::string& path,
                     const SafeFileOptions& options = {}, std::string* error = nullptr);

// Removes from `folder` the temporary files that SafeFiles of killed programs left there,
// ".TARGET.<pid>.<n>.tmp" whose program is gone, of each TARGET that `ours` accepts: the rule
// of SafeFileOptions::remove_abandoned, for a folder of many targets.
void remove_abandoned_temporaries_in(const std::string& folder,
                                     bool (*ours)(std::string_view target));

// A name that a file being made by other means may have for a while, removed with the
// unfinished files of the SafeFiles for as long as this lives. `path` must outlive it.
class UnfinishedName {
 public:
  explicit UnfinishedName(const char* path);
  ~UnfinishedName();
  UnfinishedName(const UnfinishedName&) = delete;
  UnfinishedName& operator=(const UnfinishedName&) = delete;

 private:
  int slot_;
};

// Removes every temporary file of a SafeFile not yet committed or discarded. Safe in a
// signal handler.
void remove_unfinished_files();

// Ends the program as `sig` does by default: its default action restored, the signal unblocked
// and raised again. Safe in a signal handler.
void raise_with_default(int sig);

// Makes each of `signals` remove the unfinished files and then end the program as the signal
// does by default. A signal ignored when this is called stays ignored.
void remove_unfinished_files_on(std::initializer_list<int> signals);

}  // namespace qv::platform
