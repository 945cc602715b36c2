// One session's program: started on the web link under resource limits, in the settings folder.
#pragma once

#include <sys/types.h>

#include <string>

namespace qv::web {

struct ChildLimits {
  unsigned long memory_bytes = 256ul << 20;  // address space; not applied under the sanitizers
  unsigned long cpu_seconds = 600;
  unsigned long open_files = 64;
  unsigned long file_bytes = 64ul << 20;
};

// What stopped a program from starting, when it did not.
enum class ChildFailure {
  none,
  folder,   // the settings folder cannot be entered
  program,  // the program cannot be run; `error` says why (ENOENT, EACCES, ENOEXEC...)
  server,   // the server's own calls failed (out of processes or descriptors)
};

struct Child {
  pid_t pid = -1;
  int fd = -1;  // the server's end of the link, close-on-exec
  ChildFailure failure = ChildFailure::none;
  int error = 0;  // the errno of what failed
};

// Starts `program` in `folder` on a new link. `printer`, when not empty, becomes the
// program's QUORVANT_PRINTER; `officer`, when not empty, its QUORVANT_OFFICER unless the
// server's own environment names one. Returns once the program runs: pid -1 with the failure
// and a reason when it cannot be started, its exec's failure included.
Child start_child(const std::string& program, const std::string& folder, const std::string& printer,
                  const std::string& officer, const ChildLimits& limits, std::string* error);

}  // namespace qv::web
