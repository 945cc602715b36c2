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

// Keeps the schedule rows of a run, for formatting them again alone.
class KeptRows : public qv::batch::LoanTable {
 public:
  bool add_result(const qv::batch::LoanOutcome&, std::span<const std::string_view>) override {
    return true;
  }
  bool add_schedule_row(const qv::batch::ScheduleRow& row) override {
    rows.push_back(row);
    return true;
  }
  std::vector<qv::batch::ScheduleRow> rows;
};

// The schedule rows of the first `loans` loans of the book, formatted alone on one thread:
// what the schedule's own text costs.
void format_alone(const char* what, const std::string& book, long loans, ScheduleKind kind) {
  qv::batch::RunSettings settings;
  settings.schedule = kind;
  settings.format = qv::batch::OutputFormat::Xlsx;  // the rows go to the table, not to text
  KeptRows kept;
  settings.table = &kept;
  std::size_t end = 0;
  for (long n = 0; n <= loans && end != std::string::npos; ++n) end = book.find('\n', end + 1);
  qv::batch::CsvReader reader(std::string_view(book).substr(0, end + 1));
  qv::batch::run_loans(
      reader, qv::make_builtin_setup(), settings, [](std::string_view) { return true; }, stderr);
  CountingSink sink;
  std::string text;
  const auto start = Clock::now();
  for (std::size_t i = 0; i < kept.rows.size(); ++i) {
    qv::batch::append_schedule_row(text, qv::batch::OutputFormat::Csv, kind, kept.rows[i]);
    if (text.size() > (1 << 20)) {
      sink.take(text);
      text.clear();
    }
  }
  sink.take(text);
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
  // The rows of a tenth of each book, kept in memory, then formatted.
  format_alone("yearly rows alone", book, count / 10, ScheduleKind::Yearly);
  format_alone("monthly rows alone", monthly_book, monthly / 10, ScheduleKind::Monthly);
  return 0;
}
