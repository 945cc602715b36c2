// What the batch's optional outputs cost: loans per second without them (the baseline), with
// a yearly or monthly schedule, and the schedule's formatting alone; figures, not a test.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "batch/csv.h"
#include "batch/loan_result.h"
#include "batch/run.h"
#include "loan_book.h"

namespace {

using Clock = std::chrono::steady_clock;
using qv::batch::ScheduleKind;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Bytes taken as a fast file would take them: counted, not kept, so that the writing thread
// is not what is measured.
struct CountingSink {
  unsigned long long bytes = 0;
  unsigned long last = 0;  // keeps the text from being optimised away
  bool take(std::string_view text) {
    bytes += text.size();
    if (!text.empty()) last += static_cast<unsigned char>(text.back());
    return true;
  }
};

void run(const char* what, const std::string& book, long count, unsigned jobs,
         ScheduleKind schedule) {
  qv::batch::RunSettings settings;
  settings.jobs = jobs;
  settings.schedule = schedule;
  CountingSink results, rows;
  settings.schedule_out = [&](std::string_view text) { return rows.take(text); };
  qv::batch::CsvReader reader(book);
  qv::batch::RunCounts counts;
  const auto start = Clock::now();
  qv::batch::run_loans(
      reader, qv::make_builtin_setup(), settings,
      [&](std::string_view text) { return results.take(text); }, stderr, &counts);
  const double s = seconds_since(start);
  std::printf("%-22s %2u thread%s: %8ld loans in %6.2f s, %9.0f loans/s, %llu + %llu bytes\n", what,
              jobs, jobs == 1 ? " " : "s", counts.loans, s, static_cast<double>(count) / s,
              results.bytes, rows.bytes);
}

// The schedule rows of `loans` loans formatted alone, one thread: what the schedule's own
// text costs, without any analysis.
void format_alone(const char* what, long loans, ScheduleKind kind) {
  const int per_loan = kind == ScheduleKind::Monthly ? 360 : 30;
  qv::batch::ScheduleRow row;
  CountingSink sink;
  std::string text;
  const auto start = Clock::now();
  for (long loan = 0; loan < loans; ++loan) {
    text.clear();
    row.line = loan + 2;
    for (int p = 1; p <= per_loan; ++p) {
      row.period = p;
      // Figures of the sizes a schedule holds, different in every row.
      for (int f = 0; f < qv::batch::kScheduleFigures; ++f)
        row.figures[f] = 100.0 * f + static_cast<double>((loan * 37 + p * 11) % 100000) / 100.0 +
                         static_cast<double>(p) * 1000.0;
      qv::batch::append_schedule_row(text, qv::batch::OutputFormat::Csv, kind, row);
    }
    sink.take(text);
  }
  const double s = seconds_since(start);
  std::printf("%-22s  1 thread : %8ld loans in %6.2f s, %9.0f loans/s, %llu bytes\n", what, loans,
              s, static_cast<double>(loans) / s, sink.bytes);
}

}  // namespace

// quorvant_bench_batch_outputs [LOANS [MONTHLY_LOANS]]: a million loans and a tenth of that
// with a monthly schedule, each on one thread and on every core.
int main(int argc, char** argv) {
  const long count = argc > 1 ? std::atol(argv[1]) : 1000000;
  const long monthly = argc > 2 ? std::atol(argv[2]) : count / 10;
  const unsigned all = std::max(1u, std::thread::hardware_concurrency());
  const std::string book = qv::bench::make_book(count);
  const std::string monthly_book = qv::bench::make_book(monthly);
  for (const unsigned jobs : {1u, all}) {
    run("no schedule", book, count, jobs, ScheduleKind::None);
    run("yearly schedule", book, count, jobs, ScheduleKind::Yearly);
    run("no schedule (small)", monthly_book, monthly, jobs, ScheduleKind::None);
    run("monthly schedule", monthly_book, monthly, jobs, ScheduleKind::Monthly);
  }
  format_alone("yearly rows alone", count, ScheduleKind::Yearly);
  format_alone("monthly rows alone", monthly, ScheduleKind::Monthly);
  return 0;
}
