// The many-loan simulation against the one-loan engine on generated loans, every figure by its
// bits, with each of the month loops the processor can run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ios>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "analysis/engine.h"
#include "analysis/engine_lanes.h"
#include "same_bytes.h"

namespace qv {
namespace lanes {
// A loop in a test's parameters by its name rather than its address.
void PrintTo(const Loop* loop, std::ostream* out) {
  *out << loop->name;
}
}  // namespace lanes

namespace {

using Generator = LoanInput (*)(std::mt19937_64& rng);

// Loans per test case; the sanitised build asks for fewer.
// Awkward loans take the slow rounding often and count a quarter.
long loans_per_case(int share) {
  long count = 600000;
  if (const char* env = std::getenv("QV_MANY_LOANS")) count = std::atol(env);
  return count / share;
}

double uniform(std::mt19937_64& rng, double low, double high) {
  return std::uniform_real_distribution<double>(low, high)(rng);
}
int whole(std::mt19937_64& rng, int low, int high) {
  return std::uniform_int_distribution<int>(low, high)(rng);
}
// A whole number of cents between the bounds, as an officer types it.
double cents(std::mt19937_64& rng, double low, double high) {
  return std::round(uniform(rng, low, high) * 100.0) / 100.0;
}
int16_t any_plan(std::mt19937_64& rng) {
  static constexpr int16_t kPlans[] = {'B', 'S', 'S', 'B', 'x', 0};
  return kPlans[whole(rng, 0, 5)];
}

// Loans as a book holds them: the payment from the usual formula or typed, varied extras.
LoanInput ordinary_loan(std::mt19937_64& rng) {
  LoanInput loan = make_blank_loan();
  loan.original_loan_amount = cents(rng, 1000.0, 2000000.0);
  loan.annual_rate = std::round(uniform(rng, 0.5, 18.0) * 1000.0) / 1000.0;
  loan.original_term = static_cast<int16_t>(whole(rng, 60, 480));
  const double r = loan.annual_rate / 1200.0;
  loan.pi_payment = std::round(r / (1.0 - std::pow(1.0 + r, -loan.original_term)) *
                               loan.original_loan_amount * 100.0) /
                    100.0;
  if (whole(rng, 0, 3) == 0) loan.pi_payment = cents(rng, 100.0, 20000.0);
  loan.principal_remaining = cents(rng, 0.0, loan.original_loan_amount);
  loan.impounds = whole(rng, 0, 2) == 0 ? 0.0 : cents(rng, 0.0, 2500.0);
  loan.additional_principal = whole(rng, 0, 2) == 0 ? 0.0 : cents(rng, 0.0, 1500.0);
  loan.plan = any_plan(rng);
  return loan;
}

// The corners: zero rates and balances, negative and growing balances, early payoffs, signed
// zeros, amounts too large for the fast rounding, and values that are not finite.
LoanInput awkward_loan(std::mt19937_64& rng) {
  LoanInput loan = ordinary_loan(rng);
  static constexpr double kOdd[] = {0.0,
                                    -0.0,
                                    0.005,
                                    -0.005,
                                    1e13,
                                    4.5035996273704955e13,
                                    -7e14,
                                    1e19,
                                    1e300,
                                    std::numeric_limits<double>::infinity(),
                                    -std::numeric_limits<double>::infinity(),
                                    std::numeric_limits<double>::quiet_NaN(),
                                    std::numeric_limits<double>::denorm_min()};
  const auto odd = [&] { return kOdd[whole(rng, 0, std::size(kOdd) - 1)]; };
  switch (whole(rng, 0, 9)) {
    case 0:
      loan.annual_rate = 0.0;
      break;
    case 1:
      loan.principal_remaining = odd();
      break;
    case 2:
      loan.pi_payment = odd();
      break;
    case 3:
      loan.impounds = odd();
      break;
    case 4:
      loan.additional_principal = odd();
      break;
    case 5:
      loan.annual_rate = odd();
      break;
    case 6:
      loan.principal_remaining = cents(rng, -5000.0, 3000.0);
      break;  // paid off early
    case 7:
      loan.pi_payment = cents(rng, -500.0, 50.0);
      break;  // below the interest
    case 8:
      loan.principal_remaining = cents(rng, 1e11, 9e13);
      break;
    default:
      loan.annual_rate = uniform(rng, 18.0, 60.0);
      break;
  }
  return loan;
}

// Balances whose first month's interest lands exactly on a half cent at a plain rate: the ties
// the fast rounding hands on, on both plans, while the loan then runs on as any other.
LoanInput tie_loan(std::mt19937_64& rng) {
  LoanInput loan = ordinary_loan(rng);
  static constexpr double kRates[] = {12.0, 6.0, 3.0, 1.5, 9.0, 4.5};
  loan.annual_rate = kRates[whole(rng, 0, std::size(kRates) - 1)];
  const double r = loan.annual_rate / 1200.0;
  for (;;) {
    loan.principal_remaining = whole(rng, 1, 50000000) / 8.0;
    const double scaled = (r * loan.principal_remaining) * 100.0;
    if (scaled - std::floor(scaled) == 0.5) break;
  }
  return loan;
}

SetupRecord random_setup(std::mt19937_64& rng) {
  SetupRecord setup = make_builtin_setup();
  setup.draft_fee = cents(rng, 0.0, 10.0);
  static constexpr double kCreditRates[] = {6.0, 0.0, 12.5, 100.0, 3.3333};
  setup.credit_rate = kCreditRates[whole(rng, 0, 4)];
  return setup;
}

// Simulates `count` loans from `make` one by one and with the many-loan entry point using
// `loop`, in batches of varied sizes, and compares every figure.
void compare(const lanes::Loop& loop, Generator make, int share, int plain_share, unsigned seed) {
  std::mt19937_64 rng(seed);
  const long count = loans_per_case(share);
  long compared = 0;
  long payoffs_seen = 0;
  long plain_seen = 0;
  while (compared < count) {
    const SetupRecord setup = random_setup(rng);
    const int size = whole(rng, 1, 200);  // not always a whole number of groups
    std::vector<LoanInput> one(size), many(size);
    std::vector<PlanResults> one_results(size), many_results(size);
    std::vector<PayoffMonths> one_payoff(size), many_payoff(size);
    std::vector<LoanRun> runs;
    for (int i = 0; i < size; ++i) {
      one[i] = many[i] = make(rng);
      if (lanes::plain_loan(one[i], half_year_credit(one[i], setup))) ++plain_seen;
      // Stale figures that each analysis must overwrite.
      std::memset(&many_results[i], 0x5A, sizeof many_results[i]);
      one_results[i].rounding = 1.0;
      runs.push_back(LoanRun{&many[i], &many_results[i], &many_payoff[i]});
      simulate_plans(one[i], setup, one_results[i], &one_payoff[i]);
    }
    lanes::simulate_plans_many(loop, setup, runs);
    for (int i = 0; i < size; ++i) {
      const bool same = same_bytes(one[i], many[i]) &&
                        same_bytes(one_results[i], many_results[i]) &&
                        one_payoff[i].monthly == many_payoff[i].monthly &&
                        one_payoff[i].plan == many_payoff[i].plan;
      if (!same) {
        ADD_FAILURE() << std::hexfloat << "loan " << compared + i << ": principal "
                      << one[i].principal_remaining << " rate " << one[i].annual_rate << " payment "
                      << one[i].pi_payment << " plan " << one[i].plan << ": total_plan_interest "
                      << one[i].total_plan_interest << " vs " << many[i].total_plan_interest;
        return;
      }
      if (one_payoff[i].plan != 0) ++payoffs_seen;
    }
    compared += size;
  }
  // The generated loans reach the paths they are meant to.
  EXPECT_GT(payoffs_seen, compared / 10);
  // The lanes take their share of the loans; the one-loan engine takes the rest.
  if (plain_share > 0) {
    EXPECT_GT(plain_seen, compared / plain_share);
  }
}

struct Case {
  const char* name;
  Generator make;
  int share;        // of the loans per case
  int plain_share;  // at least 1 / plain_share of them plain, or 0
};
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}
const Case kCases[] = {
    {"Ordinary", ordinary_loan, 1, 2},
    {"Awkward", awkward_loan, 4, 0},
    {"HalfCentTies", tie_loan, 1, 4},
};

// Every loop of the build, by its entry in the table; a loop the processor cannot run is
// skipped.
const lanes::Loop* const kLoops[] = {&lanes::generic::kLoop, &lanes::avx2::kLoop};
bool runs_here(const lanes::Loop& loop) {
  return &loop != &lanes::avx2::kLoop || lanes::avx2_available();
}
std::string test_name(const lanes::Loop& loop) {
  return &loop == &lanes::avx2::kLoop ? "Avx2" : "Generic";
}

class ManyLoans : public testing::TestWithParam<std::tuple<const lanes::Loop*, Case>> {};

TEST_P(ManyLoans, EveryFigureAsTheOneLoanEngineGivesIt) {
  const auto& [loop, c] = GetParam();
  if (!runs_here(*loop)) GTEST_SKIP() << "this processor has no AVX2 with FMA";
  compare(*loop, c.make, c.share, c.plain_share, 1234u + static_cast<unsigned>(&c - kCases));
}

INSTANTIATE_TEST_SUITE_P(Loops, ManyLoans,
                         testing::Combine(testing::ValuesIn(kLoops), testing::ValuesIn(kCases)),
                         [](const auto& info) {
                           return test_name(*std::get<0>(info.param)) +
                                  std::get<1>(info.param).name;
                         });

// The principal fill-in of several loans against the analysis key's, one loan at a time.
class ManyPrincipals : public testing::TestWithParam<const lanes::Loop*> {};

TEST_P(ManyPrincipals, AsTheAnalysisKeyDerivesThem) {
  const lanes::Loop& loop = *GetParam();
  if (!runs_here(loop)) GTEST_SKIP() << "this processor has no AVX2 with FMA";
  std::mt19937_64 rng(4321);
  const SetupRecord setup = make_builtin_setup();
  const long count = loans_per_case(2);
  for (long compared = 0; compared < count;) {
    const int size = whole(rng, 1, 100);
    std::vector<LoanInput> one(size), many(size);
    std::vector<LoanInput*> loans;
    for (int i = 0; i < size; ++i) {
      LoanInput loan = whole(rng, 0, 3) == 0 ? awkward_loan(rng) : ordinary_loan(rng);
      if (whole(rng, 0, 5) == 0) loan = tie_loan(rng);
      loan.original_loan_amount = loan.principal_remaining;
      loan.principal_remaining = 0.0;
      loan.payments_made = static_cast<int16_t>(whole(rng, -3, 400));
      one[i] = many[i] = loan;
      loans.push_back(&many[i]);
      PlanResults unused{};
      // A zero payment would be filled in first; keep it to the principal's turn.
      if (one[i].pi_payment == 0) one[i].pi_payment = many[i].pi_payment = 1.0;
      ASSERT_EQ(analysis_step(one[i], setup, unused), AnalysisStep::PrincipalFilled);
    }
    lanes::derive_principals_many(loop, loans);
    for (int i = 0; i < size; ++i) {
      ASSERT_TRUE(same_bytes(one[i], many[i]))
          << std::hexfloat << "loan " << compared + i << ": " << one[i].principal_remaining
          << " vs " << many[i].principal_remaining;
    }
    compared += size;
  }
}

INSTANTIATE_TEST_SUITE_P(Loops, ManyPrincipals, testing::ValuesIn(kLoops),
                         [](const auto& info) { return test_name(*info.param); });

// QUORVANT_ISA=generic forces the generic loop; unset, empty or anything else leaves the
// widest loop the processor runs.
TEST(ManyLoans, LoopChosenByTheSettingAndTheProcessor) {
  const struct {
    const char* isa;
    bool avx2_runs;
    const lanes::Loop* expected;
  } cases[] = {
      {nullptr, true, &lanes::avx2::kLoop},       {"", true, &lanes::avx2::kLoop},
      {"avx2", true, &lanes::avx2::kLoop},        {"generic", true, &lanes::generic::kLoop},
      {"Generic", true, &lanes::avx2::kLoop},     {"generic ", true, &lanes::avx2::kLoop},
      {nullptr, false, &lanes::generic::kLoop},   {"avx2", false, &lanes::generic::kLoop},
      {"generic", false, &lanes::generic::kLoop},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(&lanes::choose_loop(c.isa, c.avx2_runs), c.expected)
        << (c.isa != nullptr ? c.isa : "(unset)") << (c.avx2_runs ? " with" : " without")
        << " AVX2";
  }
}

// The loop of every many-loan call follows this run's QUORVANT_ISA; ctest runs this once more
// with QUORVANT_ISA=generic.
TEST(ManyLoans, ChosenLoopFollowsTheEnvironment) {
  const char* isa = std::getenv("QUORVANT_ISA");
  const bool forced = isa != nullptr && std::string(isa) == "generic";
  const lanes::Loop& expected =
      forced || !lanes::avx2_available() ? lanes::generic::kLoop : lanes::avx2::kLoop;
  EXPECT_STREQ(lanes::chosen_loop().name, expected.name);
}

// The entry point every caller uses picks a loop and gives the same figures.
TEST(ManyLoans, DispatchedLoopMatches) {
  std::mt19937_64 rng(99);
  const SetupRecord setup = make_builtin_setup();
  std::vector<LoanInput> one(37), many(37);
  std::vector<PlanResults> one_results(37), many_results(37);
  std::vector<LoanRun> runs;
  for (int i = 0; i < 37; ++i) {
    one[i] = many[i] = ordinary_loan(rng);
    runs.push_back(LoanRun{&many[i], &many_results[i], nullptr});
    simulate_plans(one[i], setup, one_results[i]);
  }
  simulate_plans_many(setup, runs);
  for (int i = 0; i < 37; ++i) {
    EXPECT_TRUE(same_bytes(one[i], many[i])) << i;
    EXPECT_TRUE(same_bytes(one_results[i], many_results[i])) << i;
  }
}

}  // namespace
}  // namespace qv
