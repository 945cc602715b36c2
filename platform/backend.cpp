// The program's current backend.
#include "platform/backend.h"

#include <cstdio>
#include <cstdlib>

namespace qv::platform {

namespace {
Backend* g_backend = nullptr;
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
