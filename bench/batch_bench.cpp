// Loans per second of the batch run, on one thread and on every core: figures, not a test.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "batch/csv.h"
#include "batch/run.h"
#include "loan_book.h"

namespace {

void measure(const std::string& book, long count, unsigned jobs) {
  qv::batch::RunSettings settings;
  settings.jobs = jobs;
  // The output is kept, as a file would take it, and summed once the clock has stopped.
  std::string output;
  output.reserve(static_cast<std::size_t>(count) * 200);
  qv::batch::CsvReader reader(book);
  qv::batch::RunCounts counts;
  const auto start = std::chrono::steady_clock::now();
  const int status = qv::batch::run_loans(
      reader, qv::make_builtin_setup(), settings,
      [&](std::string_view text) {
        output.append(text);
        return true;
      },
      stderr, &counts);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long rows = counts.loans + counts.failed;
  unsigned long sum = 0;  // the same for every thread count
  for (const char c : output) sum = sum * 31 + static_cast<unsigned char>(c);
  std::printf(
      "%2u thread%s: %ld loans in %.2f s, %.0f loans/s (status %d, %zu bytes out, "
      "checksum %016lx)\n",
      jobs, jobs == 1 ? " " : "s", rows, seconds, static_cast<double>(rows) / seconds, status,
      output.size(), sum);
}

}  // namespace

// quorvant_bench_batch [LOANS | --book FILE] [THREADS...]: a million generated loans, or the
// loans of FILE, on 1 thread and on all by default.
int main(int argc, char** argv) {
  std::string book;
  long count = 1000000;
  int next = 1;
  if (argc > 2 && std::string(argv[1]) == "--book") {
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "%s: cannot read\n", argv[2]);
      return 2;
    }
    book.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    count = static_cast<long>(std::count(book.begin(), book.end(), '\n')) - 1;
    next = 3;
  } else if (argc > 1) {
    count = std::atol(argv[1]);
    next = 2;
  }
  std::vector<unsigned> jobs;
  for (int i = next; i < argc; ++i) jobs.push_back(static_cast<unsigned>(std::atoi(argv[i])));
  if (jobs.empty()) jobs = {1, std::max(1u, std::thread::hardware_concurrency())};
  if (book.empty()) book = qv::bench::make_book(count);
  std::printf("%ld loans, %zu bytes of CSV\n", count, book.size());
  for (const unsigned j : jobs) measure(book, count, j);
  return 0;
}
