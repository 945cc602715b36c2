// quorvant-batch: every loan of a book analysed at once, from a CSV file.
#include <signal.h>

#include <cstdio>

#include "batch/command.h"
#include "platform/safe_file.h"

int main(int argc, char** argv) {
  // Interrupted, the run leaves no half-written output or report beside the old ones.
  qv::platform::remove_unfinished_files_on({SIGINT, SIGTERM, SIGHUP});
  // Past a file-size limit a write fails and says so, as any write error does.
  signal(SIGXFSZ, SIG_IGN);
  return qv::batch::batch_main(argc, argv, 0, 1, stderr);
}
