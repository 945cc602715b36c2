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
#include "tests/batch/run_capture.h"

namespace {

using qv::batch::testing::RunOutput;

// The run's output and messages, the rejects file's text after them.
RunOutput run(std::string_view book, unsigned jobs, std::size_t block_bytes) {
  qv::batch::RunSettings settings;
  settings.input_name = "f.csv";
  settings.jobs = jobs;
  settings.block_bytes = block_bytes;
  std::string rejects;
  settings.rejects = [&rejects](std::string_view text) {
    rejects.append(text);
    return true;
  };
  qv::batch::CsvReader reader(book);
  RunOutput out = qv::batch::testing::run_captured(reader, qv::make_builtin_setup(), settings);
  out.err += rejects;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // The first byte picks the block size, 1 to 256 bytes, so that blocks cut everywhere.
  if (size == 0) return 0;
  const std::size_t block_bytes = 1 + data[0];
  const std::string_view book(reinterpret_cast<const char*>(data + 1), size - 1);
  const RunOutput one = run(book, 1, block_bytes);
  const RunOutput many = run(book, 3, block_bytes);
  if (one.status != many.status || one.out != many.out || one.err != many.err) abort();
  return 0;
}
