// Full analyses and money texts per second.
#include <benchmark/benchmark.h>

#include <charconv>
#include <vector>

#include "analysis/engine.h"
#include "analysis/engine_lanes.h"
#include "analysis/money.h"

namespace {

// Loans of different sizes, rates and plans, so that no single path is measured.
std::vector<qv::LoanInput> sample_loans() {
  // The loans are built in a fixed way from the index, with no random numbers, so every run and
  // every benchmark that calls this measures the same 64 inputs.
  std::vector<qv::LoanInput> loans;
  for (int i = 0; i < 64; ++i) {
    qv::LoanInput loan = qv::make_blank_loan();
    loan.original_loan_amount = 50000.0 + 7919.37 * i;
    loan.principal_remaining = loan.original_loan_amount;
    // The cycles have different lengths, so terms, rates, impounds, extra principal and plans
    // combine in changing ways. Loan 3, for example, gets 180 months, 4.875 percent, 166.50
    // impounds, 75.00 extra and plan S. The rate climbs to 9.375 at loan 39 and starts again from
    // 4.5 at loan 40.
    loan.original_term = i % 3 == 0 ? 180 : 360;
    loan.annual_rate = 4.5 + 0.125 * (i % 40);
    loan.impounds = (i % 4) * 55.5;
    loan.additional_principal = (i % 5) * 25.0;
    loan.plan = i % 2 == 0 ? 'B' : 'S';
    qv::PlanResults unused{};
    // This has to come before push_back, which stores a copy: a later call would leave the stored
    // loan without its payment. The plan results are dropped.
    qv::analysis_step(loan, qv::make_builtin_setup(), unused);  // fills in the payment
    loans.push_back(loan);
  }
  return loans;
}

// One full analysis: the monthly plan and the chosen plan over 360 months.
void BM_FullAnalysis(benchmark::State& state) {
  const std::vector<qv::LoanInput> loans = sample_loans();
  const qv::SetupRecord setup = qv::make_builtin_setup();
  qv::PlanResults results{};
  std::size_t i = 0;
  for (auto _ : state) {
    // The analysis writes into the loan it is given, so each pass works on a fresh copy and the
    // samples keep their starting values. The copy is part of the measured time.
    qv::LoanInput loan = loans[i++ % loans.size()];
    qv::simulate_plans(loan, setup, results);
    benchmark::DoNotOptimize(loan.total_interest_saved);
    benchmark::ClobberMemory();
  }
  // One pass is one loan, so the items per second read as loans per second.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FullAnalysis);

// The same loans through the many-loan entry point, with each month loop.
void many_analyses(benchmark::State& state, const qv::lanes::Loop& loop) {
  // The loop is recognised by its address, and the test comes before anything runs it: AVX2
  // instructions on a processor without them would end the whole benchmark program.
  if (&loop == &qv::lanes::avx2::kLoop && !qv::lanes::avx2_available()) {
    state.SkipWithError("no AVX2 with FMA on this processor");
    return;
  }
  const std::vector<qv::LoanInput> loans = sample_loans();
  const qv::SetupRecord setup = qv::make_builtin_setup();
  std::vector<qv::LoanInput> work(loans.size());
  std::vector<qv::PlanResults> results(loans.size());
  std::vector<qv::LoanRun> runs;
  // Each run points into work and results, so neither vector may grow or be replaced after this
  // loop.
  for (std::size_t i = 0; i < loans.size(); ++i)
    runs.push_back(qv::LoanRun{&work[i], &results[i], nullptr});
  for (auto _ : state) {
    // Restores the inputs that the previous pass overwrote. Both vectors have the same size, so
    // the assignment reuses the storage of work and the pointers in runs stay good.
    work = loans;
    qv::lanes::simulate_plans_many(loop, setup, runs);
    benchmark::DoNotOptimize(work.data());
    benchmark::ClobberMemory();
  }
  // A pass handles all 64 loans, so it counts as 64 items and the rate compares directly with
  // BM_FullAnalysis.
  state.SetItemsProcessed(state.iterations() * static_cast<long>(loans.size()));
}
void BM_ManyAnalysesGeneric(benchmark::State& state) {
  many_analyses(state, qv::lanes::generic::kLoop);
}
BENCHMARK(BM_ManyAnalysesGeneric);
void BM_ManyAnalysesAvx2(benchmark::State& state) {
  many_analyses(state, qv::lanes::avx2::kLoop);
}
BENCHMARK(BM_ManyAnalysesAvx2);

void BM_FormatAmount(benchmark::State& state) {
  // Zero, whole, large and negative amounts, with two that carry when rounded to cents: 999.996
  // gains a digit as 1000.00, and 0.0996 becomes 0.10. The modulus 8 below must match the number
  // of values.
  const double values[] = {0.0, 5.0, 1234.5, 1234567.891, -1234.567, 999.996, 0.0996, 98530.65};
  char out[30];
  std::size_t i = 0;
  for (auto _ : state) {
    qv::format_amount(values[i++ % 8], out, 2);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatAmount);

// Amounts as a result row writes them: the library's exact conversion, and whole cents.
std::vector<double> row_amounts() {
  std::vector<double> values;
  double total = 0.0;
  for (int i = 0; i < 1024; ++i) {
    // The running total grows into large amounts and is used for every third value. The others,
    // such as 442.435, lie close to half a cent, where rounding to two decimals is hardest to
    // decide.
    total += 833.33 + 7.19 * (i % 97);
    values.push_back(i % 3 == 0 ? total : 441.435 + i);
  }
  return values;
}
void BM_AmountToChars(benchmark::State& state) {
  const std::vector<double> values = row_amounts();
  // Fixed notation of the largest double takes 309 digits before the point, so 400 characters hold
  // any value and to_chars cannot run out of room.
  char out[400];
  std::size_t i = 0;
  for (auto _ : state) {
    auto end = std::to_chars(out, out + sizeof out, values[i++ % values.size()],
                             std::chars_format::fixed, 2);
    benchmark::DoNotOptimize(end.ptr);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AmountToChars);
void BM_AmountFromCents(benchmark::State& state) {
  // The same amounts as in BM_AmountToChars, so the two rates can be set side by side.
  const std::vector<double> values = row_amounts();
  char out[qv::kPlainAmountChars];
  std::size_t i = 0;
  for (auto _ : state) {
    char* end = qv::write_plain_amount(values[i++ % values.size()], out);
    benchmark::DoNotOptimize(end);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AmountFromCents);

// A month's interest on varied balances, as the simulation asks for it.
void BM_RoundCents(benchmark::State& state) {
  std::vector<double> products;
  // At 7.25 percent a year the first balance, 100000.00, gives about 604.17 and the last, 451.87,
  // about 2.73. The products are made ahead of the loop so that only the rounding is timed.
  for (int i = 0; i < 1024; ++i) products.push_back((7.25 / 1200.0) * (100000.0 - 97.31 * i));
  std::size_t i = 0;
  for (auto _ : state) {
    double cents = qv::round_cents(products[i++ % products.size()]);
    benchmark::DoNotOptimize(cents);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RoundCents);

}  // namespace
