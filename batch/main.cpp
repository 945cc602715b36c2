// quorvant-batch: every loan of a book analysed at once, from a CSV file.
#include <malloc.h>
#include <signal.h>

#include <cstdio>

#include "batch/command.h"
#include "platform/safe_file.h"

int main(int argc, char** argv) {
  // The workers' buffers grow block by block. Left to itself the allocator maps, extends and
  // hands back memory as they do, and each such change holds up every other thread's page
  // faults: kept, the memory is mapped once and used again.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_TOP_PAD, 64 << 20);
  // Interrupted, the run leaves no half-written output or report beside the old ones.
  qv::platform::remove_unfinished_files_on({SIGINT, SIGTERM, SIGHUP});
  // Past a file-size limit a write fails and says so, as any write error does.
  signal(SIGXFSZ, SIG_IGN);
  return qv::batch::batch_main(argc, argv, 0, 1, stderr);
}
