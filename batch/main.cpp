// quorvant-batch: every loan of a book analysed at once, from a CSV file.
#include <cstdio>

#include "batch/command.h"

int main(int argc, char** argv) {
  return qv::batch::batch_main(argc, argv, 0, 1, stderr);
}
