// The configuration file: the lender settings on disk, letterhead lines scrambled.
#include "app/config.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/records.h"
#include "platform/safe_file.h"

namespace qv {

namespace {

constexpr int kLineBytes = kSettingChars + 1;

int g_save_errno = 0;

void scramble_letterhead(uint8_t bytes[kSetupRecordBytes]) {
  for (std::size_t offset : kLetterheadOffsets)
    scramble_line(reinterpret_cast<char*>(bytes + offset), kLineBytes, config_key());
}

// A read-only file is the lender's way of locking the settings; a rename would replace it
// regardless, so it is refused here (also for a superuser, who may write anything).
bool is_locked(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return false;
  return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || access(kConfigFileName, W_OK) != 0;
}

// A save killed half way leaves its temporary file behind; the next save removes those whose
// program is gone, so they do not pile up beside the settings. Best effort, and without the
// heap: a failure here never fails the save.
void remove_abandoned_temporaries() {
  const int dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  char prefix[64];
  std::snprintf(prefix, sizeof prefix, ".%s.", kConfigFileName);
  const std::size_t prefix_len = std::strlen(prefix);
  alignas(dirent64) char buffer[4096];
  for (;;) {
    const ssize_t got = getdents64(dir, buffer, sizeof buffer);
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* e = reinterpret_cast<const dirent64*>(buffer + at);
      at += e->d_reclen;
      const char* name = e->d_name;
      const std::size_t len = std::strlen(name);
      if (len <= prefix_len + 4 || std::strncmp(name, prefix, prefix_len) != 0 ||
          std::strcmp(name + len - 4, ".tmp") != 0)
        continue;
      char* end = nullptr;
      const long pid = std::strtol(name + prefix_len, &end, 10);
      if (end == name + prefix_len || *end != '.' || pid <= 0) continue;
      if (kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH) unlinkat(dir, name, 0);
    }
  }
  close(dir);
}

int fail(int error) {
  g_save_errno = error;
  return -1;
}

}  // namespace

const char* config_key() {
  const char* key = std::getenv("QUORVANT_CONFIG_KEY");
  if (key == nullptr || std::strlen(key) != 3) return kBuiltinConfigKey;
  for (int i = 0; i < 3; ++i)
    if (static_cast<unsigned char>(key[i]) >= 0x80) return kBuiltinConfigKey;
  return key;
}

void scramble_line(char* line, int length, const char* key) {
  if (key == nullptr || key[0] == 0 || length <= 0 || line[0] == 0) return;
  const char* k = key;
  for (int i = 0; i < length; ++i) {
    line[i] = static_cast<char>(~(line[i] ^ *k));
    if (*++k == 0) k = key;
  }
}

int load_config() {
  return read_config_file(kConfigFileName, g_setup);
}

int read_config_file(const char* path, SetupRecord& setup) {
  // Not blocking: a pipe in the file's place must not hold the start waiting for a writer.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  uint8_t bytes[kSetupRecordBytes];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = read(fd, bytes + got, sizeof bytes - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  // Only a complete record has its lines unscrambled; a short one replaces the start of the
  // settings as it stands.
  if (got == sizeof bytes) scramble_letterhead(bytes);
  setup_from_bytes(setup, bytes, got);
  return 0;
}

int save_config() {
  uint8_t bytes[kSetupRecordBytes];
  setup_to_bytes(g_setup, bytes);
  scramble_letterhead(bytes);

  struct stat old {};
  const bool had_old = stat(kConfigFileName, &old) == 0;
  if (had_old && is_locked(old)) return fail(EACCES);

  remove_abandoned_temporaries();
  // The new file keeps the permissions the lender gave the old one; a link to a shared
  // settings file is saved through, so every installation sharing it sees the new settings.
  platform::SafeFileOptions options;
  options.keep_mode = true;
  platform::SafeFile file(options);
  if (!file.open(kConfigFileName) || !file.write(bytes, sizeof bytes) || !file.commit())
    return fail(file.error_code());
  g_save_errno = 0;
  return 0;
}

const char* config_save_error() {
  return g_save_errno != 0 ? std::strerror(g_save_errno) : "";
}

}  // namespace qv
