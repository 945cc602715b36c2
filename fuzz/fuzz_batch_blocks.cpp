// Fuzzes the batch's threads reading blocks of a book: for any bytes and any block size, the
// rows and refusals are those of reading the records one by one.
#include <stdio.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/records.h"
#include "batch/csv.h"
#include "batch/run.h"

namespace {

struct Output {
  int status = 0;
  std::string out;
  std::string err;
};

Output run(std::string_view book, unsigned jobs, std::size_t block_bytes) {
  qv::batch::RunSettings settings;
  settings.input_name = "f.csv";
  settings.jobs = jobs;
  settings.block_bytes = block_bytes;
  Output result;
  char* err_text = nullptr;
  std::size_t err_size = 0;
  FILE* err = open_memstream(&err_text, &err_size);
  qv::batch::CsvReader reader(book);
  result.status = qv::batch::run_loans(
      reader, qv::make_builtin_setup(), settings,
      [&](std::string_view bytes) {
        result.out.append(bytes);
        return true;
      },
      err);
  fclose(err);
  result.err.assign(err_text, err_size);
  free(err_text);
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // The first byte picks the block size, 1 to 256 bytes, so that blocks cut everywhere.
  if (size == 0) return 0;
  const std::size_t block_bytes = 1 + data[0];
  const std::string_view book(reinterpret_cast<const char*>(data + 1), size - 1);
  const Output one = run(book, 1, block_bytes);
  const Output many = run(book, 3, block_bytes);
  if (one.status != many.status || one.out != many.out || one.err != many.err) abort();
  return 0;
}
