// A library preloaded into a test's child that logs each sync and rename it makes, in order,
// to the file QV_CALL_LOG names: "fsync file PATH", "fsync folder PATH", "rename FROM TO".
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One line per call, appended with one write so that the order is the order of the calls.
void log_line(const char* line) {
  const char* path = getenv("QV_CALL_LOG");
  if (path == nullptr) return;
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const ssize_t ignored = write(fd, line, strlen(line));
  (void)ignored;
  close(fd);
}

void log_sync(const char* call, int fd) {
  struct stat st {};
  const bool folder = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  char link[64], path[4096] = "?";
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (n > 0) path[n] = '\0';
  char line[4200];
  snprintf(line, sizeof line, "%s %s %s\n", call, folder ? "folder" : "file", path);
  log_line(line);
}

void log_rename(const char* from, const char* to) {
  char line[8300];
  snprintf(line, sizeof line, "rename %s %s\n", from, to);
  log_line(line);
}

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int fsync(int fd) {
  log_sync("fsync", fd);
  return next<int (*)(int)>("fsync")(fd);
}

int fdatasync(int fd) {
  log_sync("fdatasync", fd);
  return next<int (*)(int)>("fdatasync")(fd);
}

int rename(const char* from, const char* to) {
  log_rename(from, to);
  return next<int (*)(const char*, const char*)>("rename")(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  log_rename(from, to);
  return next<int (*)(int, const char*, int, const char*)>("renameat")(from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  log_rename(from, to);
  return next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2")(
      from_dir, from, to_dir, to, flags);
}

}  // extern "C"
