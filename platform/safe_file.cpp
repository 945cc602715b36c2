// Files written safely: a temporary file beside the target, synced and renamed over it.
#include "platform/safe_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qv::platform {

namespace {

// Temporary files not yet committed, for a signal handler to remove. Without the heap and
// without locks: a slot is claimed free -> writing -> ready, and either its owner releases it
// (ready -> free) or a handler takes it for good (ready -> taken).
enum class SlotState { Free, Writing, Ready, Taken };
static_assert(std::atomic<SlotState>::is_always_lock_free, "a signal handler reads the slots");
struct Slot {
  std::atomic<SlotState> state{SlotState::Free};
  const char* path = nullptr;
};
constexpr int kSlots = 2048;
Slot g_slots[kSlots];

int register_unfinished(const char* path) {
  for (int i = 0; i < kSlots; ++i) {
    SlotState expected = SlotState::Free;
    if (!g_slots[i].state.compare_exchange_strong(expected, SlotState::Writing)) continue;
    g_slots[i].path = path;
    g_slots[i].state.store(SlotState::Ready);
    return i;
  }
  return -1;  // full: the file is still removed on every ordinary path
}

void release_unfinished(int slot) {
  if (slot < 0) return;
  SlotState expected = SlotState::Ready;
  g_slots[slot].state.compare_exchange_strong(expected, SlotState::Free);
}

std::atomic<unsigned> g_counter{0};

// Temporary files being created right now, and whether a signal handler is ending the
// program: the handler waits for a creation under way to be registered before it sweeps, and
// a creation that starts after that is not made at all.
std::atomic<int> g_creating{0};
std::atomic<bool> g_ending{false};
thread_local int t_creating = 0;

// Creates the temporary file `path` registered for removal; -1 with errno set.
int create_registered(const char* path, unsigned mode, int& slot) {
  g_creating.fetch_add(1);
  ++t_creating;
  int fd = -1;
  if (g_ending.load()) {
    errno = EINTR;
  } else {
    slot = register_unfinished(path);
    fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) {
      const int saved = errno;
      release_unfinished(slot);
      slot = -1;
      errno = saved;
    }
  }
  --t_creating;
  g_creating.fetch_sub(1);
  return fd;
}

// The folder part of `path` with its slash ("dir/"), or "" for a bare name.
std::size_t folder_length(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash == nullptr ? 0 : static_cast<std::size_t>(slash - path) + 1;
}

// The folder that holds `path` ("." for a bare name) into `folder`; the length of the folder
// part of `path`.
std::size_t folder_of(const char* path, char* folder) {
  const std::size_t n = folder_length(path);
  if (n == 0) {
    std::strcpy(folder, ".");
  } else {
    std::memcpy(folder, path, n);
    folder[n] = '\0';
  }
  return n;
}

bool copy_path(char* out, const char* in) {
  const std::size_t n = std::strlen(in);
  if (n >= PATH_MAX) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(out, in, n + 1);
  return true;
}

// Follows symbolic links from `path` (in place) to a name that is not one. `st` gets what is
// there, and `exists` says whether anything is. false with errno when a link cannot be
// followed (a loop, a name too long, an unreadable link).
bool resolve(char* path, bool follow, struct stat& st, bool& exists) {
  for (int hops = 0; hops < 40; ++hops) {
    if (lstat(path, &st) != 0) {
      if (errno != ENOENT) return false;
      exists = false;
      return true;
    }
    exists = true;
    if (!follow || !S_ISLNK(st.st_mode)) return true;
    char link[PATH_MAX];
    const ssize_t n = readlink(path, link, sizeof link - 1);
    if (n < 0) return false;
    link[n] = '\0';
    if (link[0] == '/') {
      std::memcpy(path, link, static_cast<std::size_t>(n) + 1);
      continue;
    }
    const std::size_t folder = folder_length(path);
    if (folder + static_cast<std::size_t>(n) >= PATH_MAX) {
      errno = ENAMETOOLONG;
      return false;
    }
    std::memcpy(path + folder, link, static_cast<std::size_t>(n) + 1);
  }
  errno = ELOOP;
  return false;
}

// Moves `from` to `to` unless `to` exists; EEXIST then, whatever the file system offers.
int move_without_replacing(const char* from, const char* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  if (link(from, to) != 0) return -1;
  unlink(from);
  return 0;
}

// Makes the rename durable. Worth trying, never a failure: the new file is in place.
void sync_folder_of(const char* path) {
  char folder[PATH_MAX];
  folder_of(path, folder);
  const int dir = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  fsync(dir);
  close(dir);
}

// The pid of a SafeFile's temporary file name, ".TARGET.<pid>.<n>.tmp", and where TARGET
// ends; false for any other name.
bool parse_temporary_name(const char* name, std::size_t& target_end, long& pid) {
  const std::size_t len = std::strlen(name);
  if (len < 10 || name[0] != '.' || std::strcmp(name + len - 4, ".tmp") != 0) return false;
  std::size_t at = len - 4;  // the '.' before "tmp"
  const auto digits_back = [&](std::size_t& i) {
    const std::size_t end = i;
    while (i > 0 && name[i - 1] >= '0' && name[i - 1] <= '9') --i;
    return i < end && i > 0 && name[i - 1] == '.';
  };
  if (!digits_back(at)) return false;  // <n>
  --at;
  const std::size_t pid_end = at;
  if (!digits_back(at)) return false;  // <pid>
  char* end = nullptr;
  pid = std::strtol(name + at, &end, 10);
  if (end != name + pid_end || pid <= 0) return false;
  target_end = at - 1;
  return target_end > 1;
}

// Removes the temporary files in `folder` whose program is gone and whose target `ours`
// accepts. Best effort, and without the heap: a failure here never fails a write.
void remove_abandoned(const char* folder,
                      bool (*ours)(const char* target, std::size_t length, const void* context),
                      const void* context) {
  const int dir = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  alignas(dirent64) char buffer[4096];
  for (;;) {
    const ssize_t got = getdents64(dir, buffer, sizeof buffer);
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* e = reinterpret_cast<const dirent64*>(buffer + at);
      at += e->d_reclen;
      std::size_t target_end = 0;
      long pid = 0;
      if (!parse_temporary_name(e->d_name, target_end, pid)) continue;
      if (!ours(e->d_name + 1, target_end - 1, context)) continue;
      if (pid == static_cast<long>(getpid())) continue;
      if (kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH) unlinkat(dir, e->d_name, 0);
    }
  }
  close(dir);
}

// Removes the temporary files of `target` (".NAME.<pid>.<n>.tmp" in its folder) whose program
// is gone.
void remove_abandoned_temporaries(const char* target) {
  char folder[PATH_MAX];
  const std::size_t n = folder_of(target, folder);
  remove_abandoned(
      folder,
      [](const char* name, std::size_t length, const void* base) {
        const char* b = static_cast<const char*>(base);
        return std::strlen(b) == length && std::strncmp(name, b, length) == 0;
      },
      target + n);
}

bool described(bool ok, const std::string& path, std::string* error) {
  if (!ok && error != nullptr) *error = path + ": " + std::strerror(errno);
  return ok;
}

// A file system that cannot sync a device or FIFO says EINVAL: there is nothing to sync.
bool sync_file(int fd) {
  return fsync(fd) == 0 || errno == EINVAL;
}

bool rename_over(const char* from, const char* to, bool replace) {
  return replace ? rename(from, to) == 0 : move_without_replacing(from, to) == 0;
}

}  // namespace

bool write_all(int fd, const void* bytes, std::size_t length) {
  const char* p = static_cast<const char*>(bytes);
  while (length > 0) {
    const ssize_t n = ::write(fd, p, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    p += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

bool SafeFile::fail(int code, std::string* error) {
  discard();
  error_ = code;
  errno = code;
  return described(false, path_, error);
}

bool SafeFile::open(const std::string& path, std::string* error) {
  discard();
  path_ = path;
  error_ = 0;
  direct_ = false;
  if (!copy_path(target_, path.c_str())) return fail(errno, error);
  struct stat st {};
  bool exists = false;
  if (!resolve(target_, options_.follow_links, st, exists)) return fail(errno, error);
  had_target_ = exists && S_ISREG(st.st_mode);
  target_mode_ = static_cast<unsigned>(st.st_mode & 07777);
  if (exists && options_.into_special && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
    int fd;
    do {
      fd = ::open(target_, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(errno, error);
    fd_ = fd;
    direct_ = true;
    return true;
  }

  if (options_.remove_abandoned) remove_abandoned_temporaries(target_);
  const std::size_t folder = folder_length(target_);
  const char* base = target_ + folder;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int n = std::snprintf(temp_, sizeof temp_, "%.*s.%s.%ld.%u.tmp", static_cast<int>(folder),
                                target_, base, static_cast<long>(getpid()), g_counter.fetch_add(1));
    if (n < 0 || n >= static_cast<int>(sizeof temp_)) {
      temp_[0] = '\0';
      return fail(ENAMETOOLONG, error);
    }
    // 0666 leaves the permissions to the user's umask, as for any new file.
    const int fd = create_registered(temp_, options_.create_mode, slot_);
    if (fd >= 0) {
      fd_ = fd;
      if (options_.keep_mode && had_target_ && fchmod(fd_, target_mode_) != 0)
        return fail(errno, error);
      return true;
    }
    if (errno != EEXIST) break;
  }
  temp_[0] = '\0';
  return fail(errno, error);
}

bool SafeFile::write(const void* bytes, std::size_t length, std::string* error) {
  if (fd_ < 0) return fail(EBADF, error);
  return write_all(fd_, bytes, length) || fail(errno, error);
}

bool SafeFile::finish(const char* target, std::string* error) {
  if (fd_ >= 0) {
    if (!sync_file(fd_)) return fail(errno, error);
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) return fail(errno, error);
    if (direct_) return true;
  }
  if (temp_[0] == '\0') return fail(EBADF, error);
  if (!rename_over(temp_, target, options_.replace)) {
    // A name already taken leaves the finished file for the next name the caller tries.
    if (errno != EEXIST || options_.replace) return fail(errno, error);
    error_ = EEXIST;
    return described(false, path_, error);
  }
  release_unfinished(slot_);
  slot_ = -1;
  temp_[0] = '\0';
  if (options_.sync_folder) sync_folder_of(target);
  return true;
}

bool SafeFile::commit(std::string* error) {
  return finish(target_, error);
}

bool SafeFile::commit_as(const std::string& path, std::string* error) {
  if (direct_) return fail(EINVAL, error);
  path_ = path;
  char target[PATH_MAX];
  if (!copy_path(target, path.c_str())) return fail(errno, error);
  return finish(target, error);
}

void SafeFile::discard() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (temp_[0] != '\0') unlink(temp_);
  temp_[0] = '\0';
  release_unfinished(slot_);
  slot_ = -1;
}

bool write_file_safely(const std::string& path, std::string_view bytes,
                       const SafeFileOptions& options, std::string* error) {
  SafeFile file(options);
  return file.open(path, error) && file.write(bytes, error) && file.commit(error);
}

bool move_into_place(const std::string& temp, const std::string& path,
                     const SafeFileOptions& options, std::string* error) {
  char target[PATH_MAX];
  if (!copy_path(target, path.c_str())) return described(false, path, error);
  struct stat st {};
  bool exists = false;
  if (!resolve(target, options.follow_links, st, exists)) return described(false, path, error);
  if (options.keep_mode && exists && S_ISREG(st.st_mode) &&
      chmod(temp.c_str(), st.st_mode & 07777) != 0)
    return described(false, path, error);
  if (!rename_over(temp.c_str(), target, options.replace)) return described(false, path, error);
  if (options.sync_folder) sync_folder_of(target);
  return true;
}

void remove_abandoned_temporaries_in(const std::string& folder,
                                     bool (*ours)(std::string_view target)) {
  remove_abandoned(
      folder.c_str(),
      [](const char* name, std::size_t length, const void* context) {
        const auto test = *static_cast<bool (*const*)(std::string_view)>(context);
        return test(std::string_view(name, length));
      },
      &ours);
}

UnfinishedName::UnfinishedName(const char* path) : slot_(register_unfinished(path)) {}

UnfinishedName::~UnfinishedName() {
  release_unfinished(slot_);
}

void remove_unfinished_files() {
  const int saved = errno;
  g_ending.store(true);
  // A creation on another thread finishes within a moment; one on this thread is the one
  // this handler interrupted, and its file, if made, is registered already.
  for (int waited = 0; g_creating.load() - t_creating > 0 && waited < 1000; ++waited) {
    const timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
  }
  for (Slot& slot : g_slots) {
    SlotState expected = SlotState::Ready;
    if (slot.state.compare_exchange_strong(expected, SlotState::Taken)) unlink(slot.path);
  }
  errno = saved;
}

void raise_with_default(int sig) {
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
}

namespace {

extern "C" void on_ending_signal(int sig) {
  remove_unfinished_files();
  raise_with_default(sig);
}

}  // namespace

void remove_unfinished_files_on(std::initializer_list<int> signals) {
  for (const int sig : signals) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = on_ending_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(sig, &sa, nullptr);
  }
}

}  // namespace qv::platform
