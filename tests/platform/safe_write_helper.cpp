// Writes its second argument to the file its first names through the safe writer, for tests
// that watch the writer's system calls from outside; status 0 when the write succeeded.
#include <cstdio>

#include "platform/safe_file.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::string error;
  if (qv::platform::write_file_safely(argv[1], argv[2], {}, &error)) return 0;
  std::fprintf(stderr, "%s\n", error.c_str());
  return 1;
}
