// Loans per second of the batch run, on one thread and on every core: figures, not a test.
#include <chrono>
#include <cstdio>
#include <cstdlib>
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
  unsigned long sum = 0;  // the same for every thread count
  for (const char c : output) sum = sum * 31 + static_cast<unsigned char>(c);
  std::printf(
      "%2u thread%s: %ld loans in %.2f s, %.0f loans/s (status %d, %zu bytes out, "
      "checksum %016lx)\n",
      jobs, jobs == 1 ? " " : "s", counts.loans, seconds, static_cast<double>(count) / seconds,
      status, output.size(), sum);
}

}  // namespace

// quorvant_bench_batch [LOANS [THREADS...]]: defaults to a million loans on 1 thread and on all.
int main(int argc, char** argv) {
  const long count = argc > 1 ? std::atol(argv[1]) : 1000000;
  std::vector<unsigned> jobs;
  for (int i = 2; i < argc; ++i) jobs.push_back(static_cast<unsigned>(std::atoi(argv[i])));
  if (jobs.empty()) jobs = {1, std::max(1u, std::thread::hardware_concurrency())};
  const std::string book = qv::bench::make_book(count);
  std::printf("%ld generated loans, %zu bytes of CSV\n", count, book.size());
  for (const unsigned j : jobs) measure(book, count, j);
  return 0;
}
