// The fill-ins and the 360-month simulation of the monthly plan against the chosen plan.
#include "analysis/engine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "analysis/cents.h"
#include "analysis/engine_lanes.h"

namespace qv {

// The credit of every sixth month before its cap: the same figure each time.
double half_year_credit(const LoanInput& loan, const SetupRecord& setup) {
  const double pp = loan.pi_payment + loan.additional_principal;
  const double credit_base = ((pp + loan.impounds) / 8.0) * (setup.credit_rate / 100.0);
  return loan.plan == 'S' ? cents::round(credit_base)
                          : cents::round((credit_base + pp / 2.0) + loan.impounds / 2.0);
}

namespace {

constexpr int kMonths = 360;

// The payments, and every result zeroed, before the first month. The many-loan path writes
// every figure of `results` afterwards and passes null.
void start_analysis(LoanInput& loan, const SetupRecord& setup, PlanResults* results) {
  const double pi = loan.pi_payment;
  const double impounds = loan.impounds;
  const double additional = loan.additional_principal;
  loan.total_monthly_payment = (pi + additional) + impounds;
  if (loan.plan == 'S') {
    loan.plan_payment =
        (((loan.total_monthly_payment / 2.0 + setup.draft_fee) + pi / 24.0) + impounds / 24.0) +
        additional / 24.0;
  } else {
    loan.plan_payment = loan.total_monthly_payment / 2.0 + setup.draft_fee;
  }
  if (results != nullptr) *results = PlanResults{};
  loan.total_monthly_interest = 0.0;
  loan.total_plan_interest = 0.0;
  loan.total_monthly_principal = 0.0;
  loan.total_plan_principal = 0.0;
  loan.total_interest_saved = 0.0;
}

// The balance after payments_made payments of pi_payment from original_loan_amount, each
// month's interest rounded; not limited at zero. `paid_off_at`, when given, receives the
// payment after which the balance first stood at zero or below (0 when it never did).
double derived_principal(const LoanInput& loan, int* paid_off_at = nullptr) {
  const double r = loan.annual_rate / 1200.0;
  double principal = loan.original_loan_amount;
  if (paid_off_at != nullptr) *paid_off_at = 0;
  for (int n = 0; n < loan.payments_made; ++n) {
    const double interest = cents::round(r * principal);
    principal = principal - (loan.pi_payment - interest);
    if (paid_off_at != nullptr && *paid_off_at == 0 && principal <= 0) *paid_off_at = n + 1;
  }
  return principal;
}

// A year's four sums and the two balances at its end.
struct YearSums {
  double m_interest, m_principal, m_balance;
  double b_interest, b_principal, b_balance;
};

// Inline, so that the one-loan month loop keeps its figures in registers across it.
[[gnu::always_inline]] inline void close_year(LoanInput& loan, PlanResults& results, int year,
                                              const YearSums& y) {
  results.monthly_interest[year] = y.m_interest;
  results.plan_interest[year] = y.b_interest;
  results.monthly_principal[year] = y.m_principal;
  results.plan_principal[year] = y.b_principal;
  results.monthly_balance[year] = y.m_balance;
  results.plan_balance[year] = y.b_balance;
  results.equity_growth[year] = y.b_balance > 0 ? y.m_balance - y.b_balance : 0.0;
  results.interest_saved[year] = y.m_interest - y.b_interest;
  loan.total_monthly_interest += y.m_interest;
  loan.total_plan_interest += y.b_interest;
  loan.total_monthly_principal += y.m_principal;
  loan.total_plan_principal += y.b_principal;
  loan.total_interest_saved += results.interest_saved[year];
}

void end_analysis(LoanInput& loan, PlanResults& results, double m_balance) {
  results.rounding = m_balance;
  results.plan_rounding = 0.0;
  loan.total_monthly_principal = loan.total_monthly_principal + results.rounding;
}

// What stays the same from month to month of one loan's simulation.
struct MonthTerms {
  bool semi_monthly;
  double r, pi, pp, impounds, credit;
};

MonthTerms month_terms(const LoanInput& loan, const SetupRecord& setup) {
  return MonthTerms{loan.plan == 'S', loan.annual_rate / 1200.0,
                    loan.pi_payment,  loan.pi_payment + loan.additional_principal,
                    loan.impounds,    half_year_credit(loan, setup)};
}

// One month of both balances. Every figure is written in the order it is computed: a different
// order can move a result by a cent.
[[gnu::always_inline]] inline MonthFigures step_month(const MonthTerms& t, int month,
                                                      double& m_balance, double& b_balance) {
  const double m_interest = cents::round(t.r * m_balance);
  double m_principal = t.pi - m_interest;
  if (m_principal > m_balance) m_principal = m_balance;
  m_balance = m_balance - m_principal;

  const double b_interest = cents::round(t.r * b_balance);
  double b_principal =
      t.semi_monthly ? ((t.pp - b_interest) + t.pp / 12.0) + t.impounds / 12.0 : t.pp - b_interest;
  if (b_principal > b_balance) b_principal = b_balance;
  b_balance = b_balance - b_principal;

  double credit = 0.0;
  if (month % 6 == 0) {
    credit = t.credit;
    if (credit > b_balance) credit = b_balance;
    b_balance = b_balance - credit;
  }
  return MonthFigures{month,      m_interest,  m_principal, m_balance,
                      b_interest, b_principal, credit,      b_balance};
}

// Every sum below is written in the order the figures are added: a different order can move
// a result by a cent.
template <typename Observe>
void simulate(LoanInput& loan, const SetupRecord& setup, PlanResults& results, PayoffMonths* payoff,
              Observe&& observe) {
  const MonthTerms terms = month_terms(loan, setup);

  start_analysis(loan, setup, &results);

  double m_balance = loan.principal_remaining;
  double b_balance = loan.principal_remaining;
  double m_interest_year = 0.0, m_principal_year = 0.0;
  double b_interest_year = 0.0, b_principal_year = 0.0;
  int year = 0;
  int monthly_payoff = 0, plan_payoff = 0;

  for (int month = 1; month <= kMonths; ++month) {
    const MonthFigures f = step_month(terms, month, m_balance, b_balance);
    m_interest_year += f.monthly_interest;
    m_principal_year += f.monthly_principal;
    b_interest_year += f.plan_interest;
    b_principal_year += f.plan_principal;
    if (month % 6 == 0) {
      b_principal_year += f.plan_credit;
      if (month % 12 == 0) {
        close_year(loan, results, year,
                   YearSums{m_interest_year, m_principal_year, m_balance, b_interest_year,
                            b_principal_year, b_balance});
        m_interest_year = m_principal_year = b_interest_year = b_principal_year = 0.0;
        ++year;
      }
    }

    if (monthly_payoff == 0 && m_balance <= 0) monthly_payoff = month;
    if (plan_payoff == 0 && b_balance <= 0) plan_payoff = month;
    observe(f);
  }

  end_analysis(loan, results, m_balance);
  if (payoff != nullptr) *payoff = PayoffMonths{monthly_payoff, plan_payoff};
}

}  // namespace

void simulate_plans(LoanInput& loan, const SetupRecord& setup, PlanResults& results,
                    PayoffMonths* payoff) {
  simulate(loan, setup, results, payoff, [](const MonthFigures&) {});
}

void simulate_plans(LoanInput& loan, const SetupRecord& setup, PlanResults& results,
                    PayoffMonths* payoff, MonthObserver observer, void* context) {
  simulate(loan, setup, results, payoff, [&](const MonthFigures& month) {
    if (observer != nullptr) observer(month, context);
  });
}

int last_scheduled_month(const LoanInput& loan) {
  const int made = loan.payments_made > 0 ? loan.payments_made : 0;
  const int left = loan.original_term - made;
  return left >= 1 && left < kMonths ? left : kMonths;
}

int payoff_month(int zero_month, int term_month, double leftover, double pi_payment) {
  if (zero_month != 0 && zero_month <= term_month) return zero_month;
  return leftover > 0 && leftover < pi_payment ? term_month : zero_month;
}

double balance_after(const LoanInput& analysed, const SetupRecord& setup,
                     const PlanResults& results, Balance which, int month) {
  const int years = month / 12;
  double m_balance = years == 0 ? analysed.principal_remaining : results.monthly_balance[years - 1];
  double b_balance = years == 0 ? analysed.principal_remaining : results.plan_balance[years - 1];
  const MonthTerms terms = month_terms(analysed, setup);
  for (int m = 12 * years + 1; m <= month; ++m) step_month(terms, m, m_balance, b_balance);
  return which == Balance::Monthly ? m_balance : b_balance;
}

int payoff_month(const LoanInput& analysed, const SetupRecord& setup, const PlanResults& results,
                 Balance which, int zero_month) {
  const int term = last_scheduled_month(analysed);
  if (zero_month != 0 && zero_month <= term) return zero_month;
  return payoff_month(zero_month, term, balance_after(analysed, setup, results, which, term),
                      analysed.pi_payment);
}

namespace lanes {

bool avx2_available() {
  static const bool available = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return available;
}

const Loop& choose_loop(const char* isa, bool avx2_runs) {
  if (isa != nullptr && std::strcmp(isa, generic::kLoop.name) == 0) return generic::kLoop;
  return avx2_runs ? avx2::kLoop : generic::kLoop;
}

const Loop& chosen_loop() {
  static const Loop& loop = choose_loop(std::getenv("QUORVANT_ISA"), avx2_available());
  return loop;
}

namespace {

// log2(x) for x > 0 to within a tenth: the exponent, and the mantissa's fraction as it stands.
double rough_log2(double x) {
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  const int exponent = static_cast<int>(bits >> 52) - 1023;
  bits = (bits & 0x000FFFFFFFFFFFFFULL) | 0x3FF0000000000000ULL;
  double mantissa;
  std::memcpy(&mantissa, &bits, sizeof mantissa);
  return exponent + (mantissa - 1.0);
}

// About how many months a plain loan's monthly plan runs before it is paid off, from the
// annuity formula; close enough to put loans of like length side by side, and cheap.
double months_to_pay_off(const LoanInput& loan) {
  const double r = loan.annual_rate / 1200.0;
  const double balance = loan.principal_remaining;
  if (!(balance > 0.0)) return 0.0;
  const double per_payment = balance / loan.pi_payment;
  if (r == 0.0) return per_payment;
  // The payment covers the interest, so 1 - r * per_payment > 0; log2(1 + r) is about
  // r (1 - r / 2) / ln 2 for the rates a plain loan has.
  constexpr double kLog2E = 1.4426950408889634;
  return -rough_log2(1.0 - r * per_payment) / (r * (1.0 - r / 2.0) * kLog2E);
}

// `items` in the order of `bucket` (0 to kBuckets - 1) by counting: the loans of one call are
// a few dozen, for which a comparison sort costs more than the order saves.
constexpr int kBuckets = 64;
template <typename T, typename Bucket>
void order_by_bucket(std::vector<T>& items, Bucket bucket) {
  int count[kBuckets + 1] = {};
  std::vector<int> of(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) ++count[(of[i] = bucket(items[i])) + 1];
  for (int b = 0; b < kBuckets; ++b) count[b + 1] += count[b];
  std::vector<T> ordered(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) ordered[count[of[i]]++] = items[i];
  items.swap(ordered);
}

struct Queued {
  double months;  // the order of the groups
  double credit;
  const LoanRun* run;
};

// The queued loans a group at a time. With `ties`, the faster loop runs and a loan whose lane
// met a tie is added there instead of being written; without, the exact loop runs.
void run_groups(const Loop& loop, const SetupRecord& setup, const std::vector<Queued>& queue,
                std::vector<Queued>* ties) {
  const bool exact = ties == nullptr;
  Group group;
  PlanResults unused;  // for the lanes past the last loan
  for (std::size_t first = 0; first < queue.size(); first += kGroup) {
    const std::size_t count = std::min<std::size_t>(kGroup, queue.size() - first);
    for (int j = 0; j < kGroup; ++j) {
      // Lanes past the last loan repeat it; their figures are dropped.
      const Queued& queued = queue[first + std::min<std::size_t>(j, count - 1)];
      LoanInput& loan = *queued.run->loan;
      if (static_cast<std::size_t>(j) < count) start_analysis(loan, setup, nullptr);
      const bool semi_monthly = loan.plan == 'S';
      const double pp = loan.pi_payment + loan.additional_principal;
      group.rate[j] = loan.annual_rate / 1200.0;
      group.pi[j] = loan.pi_payment;
      group.pp[j] = pp;
      group.pp_12[j] = semi_monthly ? pp / 12.0 : 0.0;
      group.impounds_12[j] = semi_monthly ? loan.impounds / 12.0 : 0.0;
      group.credit[j] = queued.credit;
      group.start[j] = loan.principal_remaining;
      group.semi[j] = semi_monthly ? -1 : 0;
      group.results[j] = static_cast<std::size_t>(j) < count ? queued.run->results : &unused;
    }
    loop.run(group, exact);
    for (std::size_t j = 0; j < count; ++j) {
      const Queued& queued = queue[first + j];
      if (group.tie[j]) {
        ties->push_back(queued);
        continue;
      }
      const LoanRun& run = *queued.run;
      LoanInput& loan = *run.loan;
      loan.total_monthly_interest = group.total_monthly_interest[j];
      loan.total_plan_interest = group.total_plan_interest[j];
      loan.total_monthly_principal = group.total_monthly_principal[j];
      loan.total_plan_principal = group.total_plan_principal[j];
      loan.total_interest_saved = group.total_interest_saved[j];
      end_analysis(loan, *run.results, run.results->monthly_balance[kYears - 1]);
      if (run.payoff != nullptr)
        *run.payoff = PayoffMonths{group.monthly_payoff[j], group.plan_payoff[j]};
    }
  }
}

}  // namespace

bool plain_loan(const LoanInput& loan, double credit) {
  constexpr double kMost = 1e12;
  // False for what is not a number.
  const auto within = [](double x, double most) { return x >= 0.0 && x <= most; };
  const double r = loan.annual_rate / 1200.0;
  const double start = loan.principal_remaining;
  return within(r, 0.05) && start >= -kMost && start <= kMost && within(loan.pi_payment, kMost) &&
         within(loan.additional_principal, kMost) && within(loan.impounds, kMost) &&
         within(credit, kMost) && loan.pi_payment >= r * start + 0.01;
}

void simulate_plans_many(const Loop& loop, const SetupRecord& setup,
                         std::span<const LoanRun> runs) {
  // A group's lanes step until its last plan is paid off, so loans that run about as long go
  // into the same group. The order changes no figure: each loan's own are written to it.
  std::vector<Queued> queue;
  queue.reserve(runs.size());
  for (const LoanRun& run : runs) {
    LoanInput& loan = *run.loan;
    const double credit = half_year_credit(loan, setup);
    if (plain_loan(loan, credit)) {
      queue.push_back(Queued{months_to_pay_off(loan), credit, &run});
    } else {
      simulate_plans(loan, setup, *run.results, run.payoff);
    }
  }
  order_by_bucket(queue, [](const Queued& q) {
    return !(q.months >= 0.0) ? 0 : static_cast<int>(std::min(q.months / 6.0, kBuckets - 1.0));
  });
  // The lanes that met a half-cent tie go round again with the exact rounding, in groups of
  // their own.
  std::vector<Queued> ties;
  run_groups(loop, setup, queue, &ties);
  run_groups(loop, setup, ties, nullptr);
}

void derive_principals_many(const Loop& loop, std::span<LoanInput* const> given) {
  // A group's lanes run to its largest count of payments: loans with like counts go together.
  std::vector<LoanInput*> loans(given.begin(), given.end());
  order_by_bucket(loans, [](const LoanInput* loan) {
    return std::clamp(loan->payments_made / 8, 0, kBuckets - 1);
  });
  PrincipalGroup group;
  for (std::size_t first = 0; first < loans.size(); first += kGroup) {
    const std::size_t count = std::min<std::size_t>(kGroup, loans.size() - first);
    for (int j = 0; j < kGroup; ++j) {
      const bool real = static_cast<std::size_t>(j) < count;
      const LoanInput& loan = *loans[first + (real ? j : 0)];
      group.rate[j] = loan.annual_rate / 1200.0;
      group.pi[j] = loan.pi_payment;
      group.balance[j] = loan.original_loan_amount;
      group.payments[j] = real && loan.payments_made > 0 ? loan.payments_made : 0.0;
    }
    loop.derive(group);
    for (std::size_t j = 0; j < count; ++j)
      loans[first + j]->principal_remaining = group.balance[j];
  }
}

}  // namespace lanes

void derive_principals_many(std::span<LoanInput* const> loans) {
  lanes::derive_principals_many(lanes::chosen_loop(), loans);
}

void simulate_plans_many(const SetupRecord& setup, std::span<const LoanRun> runs) {
  lanes::simulate_plans_many(lanes::chosen_loop(), setup, runs);
}

const char* negative_input(const LoanInput& loan) {
  const struct {
    double value;
    const char* name;
  } inputs[] = {
      {loan.original_loan_amount, "original loan amount"},
      {loan.principal_remaining, "principal remaining"},
      {static_cast<double>(loan.original_term), "original term"},
      {loan.annual_rate, "annual interest rate"},
      {loan.pi_payment, "principal & interest payment"},
      {loan.impounds, "monthly impounds"},
      {loan.additional_principal, "additional principal"},
  };
  for (const auto& input : inputs)
    if (input.value < 0) return input.name;
  return nullptr;
}

int paid_off_by_payment(const LoanInput& loan) {
  int paid_off_at = 0;
  return derived_principal(loan, &paid_off_at) < 0 ? paid_off_at : 0;
}

std::string paid_off_refusal(const LoanInput& loan) {
  const int payment = paid_off_by_payment(loan);
  if (payment == 0) return {};
  return "At this P&I, payment " + std::to_string(payment) + " of the " +
         std::to_string(loan.payments_made) + " made pays the loan off.";
}

AnalysisStep analysis_step(LoanInput& loan, const SetupRecord& setup, PlanResults& results,
                           PayoffMonths* payoff) {
  const double r = loan.annual_rate / 1200.0;
  if (loan.pi_payment == 0) {
    const double payment =
        cents::round((r / (1.0 - std::pow(1.0 + r, -static_cast<double>(loan.original_term)))) *
                     loan.original_loan_amount);
    // A zero rate or term divides by zero; such a payment is never stored.
    if (!std::isfinite(payment)) return AnalysisStep::PaymentImpossible;
    loan.pi_payment = payment;
    return AnalysisStep::PaymentFilled;
  }
  if (loan.principal_remaining == 0) {
    loan.principal_remaining = derived_principal(loan);
    return AnalysisStep::PrincipalFilled;
  }
  simulate_plans(loan, setup, results, payoff);
  return AnalysisStep::Analysed;
}

}  // namespace qv
