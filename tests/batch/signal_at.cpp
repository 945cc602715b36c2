// A test's library, preloaded into the batch program: raises a signal right after the n-th
// call of one file operation on a name that holds a given text, to interrupt a run exactly
// there. QV_SIGNAL_AT="CALL:TEXT:N:SIGNAL", CALL one of open, renameat2, chmod, rename.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Plan {
  std::string call, text;
  int n = 0;
  int sig = 0;
};

const Plan& plan() {
  static const Plan p = [] {
    Plan q;
    const char* v = std::getenv("QV_SIGNAL_AT");
    if (v == nullptr) return q;
    const std::string s = v;
    const std::size_t a = s.find(':'), b = s.find(':', a + 1), c = s.find(':', b + 1);
    if (c == std::string::npos) return q;
    q.call = s.substr(0, a);
    q.text = s.substr(a + 1, b - a - 1);
    q.n = std::atoi(s.substr(b + 1, c - b - 1).c_str());
    q.sig = std::atoi(s.substr(c + 1).c_str());
    return q;
  }();
  return p;
}

std::atomic<int> g_seen{0};

// After a call that succeeded: the signal, on this thread, when this is the planned one.
void after(const char* call, const char* path, bool ok) {
  const Plan& p = plan();
  if (!ok || p.sig == 0 || p.call != call || std::strstr(path, p.text.c_str()) == nullptr) return;
  if (g_seen.fetch_add(1) + 1 == p.n) raise(p.sig);
}

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  static const auto real = next<int (*)(const char*, int, ...)>("open");
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  const int fd = real(path, flags, mode);
  if (flags & O_CREAT) after("open", path, fd >= 0);
  return fd;
}

int open64(const char* path, int flags, ...) {
  static const auto real = next<int (*)(const char*, int, ...)>("open64");
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  const int fd = real(path, flags, mode);
  if (flags & O_CREAT) after("open", path, fd >= 0);
  return fd;
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  static const auto real = next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  const int r = real(from_dir, from, to_dir, to, flags);
  after("renameat2", to, r == 0);
  return r;
}

int chmod(const char* path, mode_t mode) {
  static const auto real = next<int (*)(const char*, mode_t)>("chmod");
  const int r = real(path, mode);
  after("chmod", path, r == 0);
  return r;
}

int rename(const char* from, const char* to) {
  static const auto real = next<int (*)(const char*, const char*)>("rename");
  const int r = real(from, to);
  after("rename", from, r == 0);
  return r;
}

}  // extern "C"
