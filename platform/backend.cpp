// The program's current backend.
#include "platform/backend.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace qv::platform {

namespace {
Backend* g_backend = nullptr;
// Short enough that a key is taken as typed, long enough to cost nothing while waiting.
constexpr auto kKeyLookEvery = std::chrono::milliseconds(20);
}  // namespace

bool Backend::key_within(int timeout_ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!key_ready()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(kKeyLookEvery);
  }
  return true;
}

void set_backend(Backend* backend) {
  g_backend = backend;
}

bool has_backend() {
  return g_backend != nullptr;
}

void reset_backend() {
  g_backend = nullptr;
}

Backend& backend() {
  if (g_backend == nullptr) {
    std::fputs("quorvant: no display backend\n", stderr);
    std::abort();
  }
  return *g_backend;
}

}  // namespace qv::platform
