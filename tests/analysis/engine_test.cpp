// The analysis engine: the fill-ins, both plans of the sample loan, and the awkward loans.
#include "analysis/engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/money.h"
#include "same_bytes.h"

namespace qv {
namespace {

// 100,000.00 at 10 % over 360 months, nothing paid yet, no impounds or extra principal.
LoanInput sample_loan(int16_t plan) {
  LoanInput loan = make_blank_loan();
  loan.original_loan_amount = 100000.0;
  loan.principal_remaining = 100000.0;
  loan.original_term = 360;
  loan.annual_rate = 10.0;
  // The level payment for these terms, rounded to the cent. The rounding is what leaves 3.86
  // unpaid after month 360, a figure several tests below rely on.
  loan.pi_payment = 877.57;
  loan.plan = plan;
  return loan;
}

// One finished run. The engine writes its totals back into the loan, the yearly figures into
// results, and hands the monthly figures to a callback that collects them in months.
struct Simulation {
  LoanInput loan;
  PlanResults results{};
  PayoffMonths payoff;
  std::vector<MonthFigures> months;  // months[0] is month 1
};

// Takes the loan by value, so the caller's copy keeps its inputs and can be analysed again; the
// totals are found in run.loan.
Simulation analyse(LoanInput loan, const SetupRecord& setup = make_builtin_setup()) {
  Simulation run{loan, {}, {}, {}};
  // The lambda captures nothing, so it converts to a plain function pointer, and the run it fills
  // travels through the context argument. It appends in call order, which is what lets months[0]
  // stand for month 1.
  simulate_plans(
      run.loan, setup, run.results, &run.payoff,
      [](const MonthFigures& m, void* ctx) { static_cast<Simulation*>(ctx)->months.push_back(m); },
      &run);
  return run;
}

// A labelled expectation: `get` picks one figure out of a run, and `what` names it when the check
// fails.
struct Figure {
  const char* what;
  double (*get)(const Simulation&);
  double expected;
};

// Cent figures are sums of cents, so a millionth of a dollar separates "right" from "a cent off".
constexpr double kCent = 1e-6;

// Uses EXPECT rather than ASSERT, so one run reports each wrong figure in the list and not just
// the first.
void expect_figures(const Simulation& run, const std::vector<Figure>& figures, double tolerance) {
  for (const Figure& f : figures) EXPECT_NEAR(f.get(run), f.expected, tolerance) << f.what;
}

// The figures can be followed by hand. Month 1 interest is 100,000 * 10 / 1200 = 833.33, leaving
// 877.57 - 833.33 = 44.24 for principal. The plan payment is 877.57 / 2 + 2.65 = 441.435. The
// month 6 credit is 877.57 / 8 * 0.06 + 877.57 / 2 = 445.3668, rounded to 445.37, which takes the
// plan balance from 99,728.98 to 99,283.61.
TEST(SampleLoan, BiWeeklyFigures) {
  const Simulation run = analyse(sample_loan('B'));
  ASSERT_EQ(run.months.size(), 360u);
  expect_figures(
      run,
      {
          {"total monthly payment",
           [](const Simulation& r) { return r.loan.total_monthly_payment; }, 877.57},
          {"plan payment (unrounded)", [](const Simulation& r) { return r.loan.plan_payment; },
           441.435},
          {"month 1 monthly interest",
           [](const Simulation& r) { return r.months[0].monthly_interest; }, 833.33},
          {"month 1 monthly principal",
           [](const Simulation& r) { return r.months[0].monthly_principal; }, 44.24},
          {"month 1 monthly balance",
           [](const Simulation& r) { return r.months[0].monthly_balance; }, 99955.76},
          {"month 1 plan interest", [](const Simulation& r) { return r.months[0].plan_interest; },
           833.33},
          {"month 1 plan principal", [](const Simulation& r) { return r.months[0].plan_principal; },
           44.24},
          {"month 1 plan balance", [](const Simulation& r) { return r.months[0].plan_balance; },
           99955.76},
          {"month 6 monthly balance",
           [](const Simulation& r) { return r.months[5].monthly_balance; }, 99728.98},
          {"month 6 credit", [](const Simulation& r) { return r.months[5].plan_credit; }, 445.37},
          {"month 6 plan balance", [](const Simulation& r) { return r.months[5].plan_balance; },
           99283.61},
          {"year 1 monthly interest",
           [](const Simulation& r) { return r.results.monthly_interest[0]; }, 9974.97},
          {"year 1 monthly principal",
           [](const Simulation& r) { return r.results.monthly_principal[0]; }, 555.87},
          {"year 1 monthly balance",
           [](const Simulation& r) { return r.results.monthly_balance[0]; }, 99444.13},
          {"year 1 plan interest", [](const Simulation& r) { return r.results.plan_interest[0]; },
           9952.23},
          {"year 1 plan principal", [](const Simulation& r) { return r.results.plan_principal[0]; },
           1469.35},
          {"year 1 plan balance", [](const Simulation& r) { return r.results.plan_balance[0]; },
           98530.65},
          {"year 1 equity growth", [](const Simulation& r) { return r.results.equity_growth[0]; },
           913.48},
          {"year 1 interest saved", [](const Simulation& r) { return r.results.interest_saved[0]; },
           22.74},
          {"total monthly interest",
           [](const Simulation& r) { return r.loan.total_monthly_interest; }, 215929.06},
          {"total plan interest", [](const Simulation& r) { return r.loan.total_plan_interest; },
           140293.61},
          {"total interest saved", [](const Simulation& r) { return r.loan.total_interest_saved; },
           75635.45},
          {"rounding", [](const Simulation& r) { return r.results.rounding; }, 3.86},
          {"total monthly principal",
           [](const Simulation& r) { return r.loan.total_monthly_principal; }, 100000.00},
      },
      kCent);
  // Month 253 is the first month of year index 21, since (253 - 1) / 12 = 21. Index 20 is
  // therefore the last year with equity growth, and the years from 21 on must hold zero.
  EXPECT_EQ(run.payoff.plan, 253);
  // Zero means the monthly balance did not reach zero within the 360 months; 3.86 is still owed.
  EXPECT_EQ(run.payoff.monthly, 0);
  EXPECT_GT(run.results.equity_growth[20], 0);
  for (int y = 21; y < kYears; ++y) EXPECT_EQ(run.results.equity_growth[y], 0) << "year " << y;
}

// The semi-monthly plan adds a 24th of the payment to each plan payment, 441.435 + 36.5654 =
// 478.0004, and a 12th to the month's principal, 44.24 + 73.1308 = 117.3708. These figures are not
// rounded to cents, hence the wider tolerance for the first group.
TEST(SampleLoan, SemiMonthlyFigures) {
  const Simulation biweekly = analyse(sample_loan('B'));
  const Simulation run = analyse(sample_loan('S'));
  expect_figures(
      run,
      {
          {"plan payment", [](const Simulation& r) { return r.loan.plan_payment; }, 478.0004},
          {"month 1 plan principal", [](const Simulation& r) { return r.months[0].plan_principal; },
           117.370833},
      },
      1e-4);
  // The stored payment keeps its fraction of a cent; rounding to 478.00 happens when it is
  // formatted.
  char shown[30];
  format_amount(run.loan.plan_payment, shown, 2);
  EXPECT_STREQ(shown, "478.00");
  expect_figures(run,
                 {
                     {"year 1 plan interest",
                      [](const Simulation& r) { return r.results.plan_interest[0]; }, 9933.29},
                     {"year 1 plan principal",
                      [](const Simulation& r) { return r.results.plan_principal[0]; }, 1488.28},
                     {"year 1 plan balance",
                      [](const Simulation& r) { return r.results.plan_balance[0]; }, 98511.72},
                     {"year 1 equity growth",
                      [](const Simulation& r) { return r.results.equity_growth[0]; }, 932.41},
                     {"year 1 interest saved",
                      [](const Simulation& r) { return r.results.interest_saved[0]; }, 41.68},
                     {"total plan interest",
                      [](const Simulation& r) { return r.loan.total_plan_interest; }, 139005.81},
                     {"total interest saved",
                      [](const Simulation& r) { return r.loan.total_interest_saved; }, 76923.25},
                 },
                 kCent);
  // Every credit that the balance does not cap is the same 6.58.
  for (const MonthFigures& m : run.months) {
    // Credits fall in every sixth month. A month that ends at zero is left out, because its credit
    // may have been cut to the balance or the loan may already be paid off. The expected 6.58 is
    // 877.57 / 8 * 0.06 = 6.5818, without the half payment that the bi-weekly credit includes.
    if (m.month % 6 == 0 && m.plan_balance > 0) {
      EXPECT_NEAR(m.plan_credit, 6.58, kCent) << m.month;
    }
  }
  // Month 252 closes year index 20, so that year already ends with no equity growth and index 19
  // is the last with some.
  EXPECT_EQ(run.payoff.plan, 252);
  EXPECT_GT(run.results.equity_growth[19], 0);
  EXPECT_EQ(run.results.equity_growth[20], 0);
  // The monthly plan does not depend on the chosen plan.
  EXPECT_EQ(run.loan.total_monthly_interest, biweekly.loan.total_monthly_interest);
  // These are compared exactly, not within a tolerance, because the plan letter must not touch the
  // monthly side at all.
  EXPECT_EQ(run.results.rounding, biweekly.results.rounding);
  EXPECT_EQ(run.loan.total_monthly_principal, biweekly.loan.total_monthly_principal);
}

TEST(SampleLoan, YearsAddUpToTotalsAndPaidOffPlanStaysAtZero) {
  for (int16_t plan : {'B', 'S'}) {
    const Simulation run = analyse(sample_loan(plan));
    double interest = 0, principal = 0, saved = 0;
    for (int y = 0; y < kYears; ++y) {
      interest += run.results.plan_interest[y];
      principal += run.results.plan_principal[y];
      saved += run.results.interest_saved[y];
    }
    // Exact comparison of doubles: the totals must equal the yearly figures added in year order.
    // Adding the same amounts in a different order could change the last bits and fail here.
    EXPECT_EQ(interest, run.loan.total_plan_interest);
    EXPECT_EQ(principal, run.loan.total_plan_principal);
    EXPECT_EQ(saved, run.loan.total_interest_saved);
    EXPECT_NEAR(run.loan.total_plan_principal, 100000.0, kCent);
    // The plan reaches zero inside the 360 months, so no remainder is left to book, unlike the
    // 3.86 on the monthly side.
    EXPECT_EQ(run.results.plan_rounding, 0);
    for (const MonthFigures& m : run.months) {
      // The payoff month itself still carries interest and principal; the zeros must start with
      // the month after it.
      if (m.month <= run.payoff.plan) continue;
      EXPECT_EQ(m.plan_interest, 0) << m.month;
      EXPECT_EQ(m.plan_principal, 0) << m.month;
      EXPECT_EQ(m.plan_credit, 0) << m.month;
      EXPECT_EQ(m.plan_balance, 0) << m.month;
    }
  }
}

TEST(Analysis, PlanLettersOtherThanSAreBiWeekly) {
  const Simulation biweekly = analyse(sample_loan('B'));
  const Simulation semi = analyse(sample_loan('S'));
  // Shows first that the two plans give different results; otherwise matching the bi-weekly run
  // below would prove nothing.
  EXPECT_FALSE(same_bytes(biweekly.results, semi.results));
  for (int16_t plan : {int16_t{'b'}, int16_t{'s'}, int16_t{'X'}, int16_t{0}, int16_t{-1}}) {
    Simulation run = analyse(sample_loan(plan));
    // The letter is the one input that differs, so it is levelled before the loans are compared
    // byte by byte.
    run.loan.plan = 'B';
    EXPECT_TRUE(same_bytes(run.loan, biweekly.loan)) << plan;
    EXPECT_TRUE(same_bytes(run.results, biweekly.results)) << plan;
  }
}

TEST(Analysis, ImpoundsAndExtraPrincipalEnterThePlansAsWritten) {
  // With impounds and extra principal the plan payment and the credits use each in its place.
  for (int16_t plan : {'B', 'S'}) {
    LoanInput loan = sample_loan(plan);
    loan.impounds = 150.25;
    loan.additional_principal = 40.0;
    const Simulation run = analyse(loan);
    // The brackets here and below fix the order of the additions. The checks are exact and
    // floating-point addition is not associative, so regrouping a sum, here or in the engine, can
    // break them without any change in the formula.
    const double total = (877.57 + 40.0) + 150.25;
    EXPECT_EQ(run.loan.total_monthly_payment, total);
    const double pp = 877.57 + 40.0;
    // The part of the credit both plans share: (917.57 + 150.25) / 8 * 0.06 = 8.00865. The
    // semi-monthly credit is that alone, 8.01. The bi-weekly one adds half of 917.57 and half of
    // 150.25, giving 541.91865 and so 541.92.
    const double base = ((pp + 150.25) / 8.0) * (6.0 / 100.0);
    if (plan == 'S') {
      EXPECT_EQ(run.loan.plan_payment,
                (((total / 2 + 2.65) + 877.57 / 24) + 150.25 / 24) + 40.0 / 24);
      // 833.33 is month 1 interest already rounded to cents. The principal built on it is not
      // rounded, so the 12ths of the payment and of the impounds keep their fractions.
      EXPECT_EQ(run.months[0].plan_principal, ((pp - 833.33) + pp / 12) + 150.25 / 12);
      EXPECT_EQ(run.months[5].plan_credit, round_cents(base));
    } else {
      EXPECT_EQ(run.loan.plan_payment, total / 2 + 2.65);
      EXPECT_EQ(run.months[0].plan_principal, pp - 833.33);
      EXPECT_EQ(run.months[5].plan_credit, round_cents((base + pp / 2) + 150.25 / 2));
    }
    // The monthly plan ignores the extra principal.
    EXPECT_EQ(run.months[0].monthly_principal, 877.57 - 833.33);
  }
}

TEST(Analysis, BiWeeklyCreditAddsHalfPaymentThenHalfImpounds) {
  // Loans where adding the halves in another order moves the credit by a cent.
  struct Case {
    double impounds;
    double credit;
  };
  // Both sums land on a half cent on paper. With 238.00 it is 738 / 8 * 0.06 = 5.535, plus 250 and
  // 119, or 374.535; with 294.00 it is 402.955. The last bits of the binary sum decide the
  // rounding, and here one goes down and the other up.
  const Case cases[] = {{238.0, 374.53}, {294.0, 402.96}};
  for (const Case& c : cases) {
    LoanInput loan = sample_loan('B');
    loan.pi_payment = 500.0;
    loan.annual_rate = 5.0;
    loan.impounds = c.impounds;
    const Simulation run = analyse(loan);
    EXPECT_NEAR(run.months[5].plan_credit, c.credit, kCent) << c.impounds;
    // The credit depends on the payment and impounds and not on the balance, so month 12 repeats
    // month 6.
    EXPECT_NEAR(run.months[11].plan_credit, c.credit, kCent) << c.impounds;
  }
}

TEST(Analysis, NegativePrincipalIsPaidOffInMonthOne) {
  LoanInput loan = sample_loan('B');
  // A zero principal asks analysis_step to derive it from the payments made. Forty payments beyond
  // the term carry the balance below zero, which gives the negative start this test needs.
  loan.principal_remaining = 0;
  loan.payments_made = 400;  // more payments than the 360 the loan needs
  PlanResults results{};
  ASSERT_EQ(analysis_step(loan, make_builtin_setup(), results), AnalysisStep::PrincipalFilled);
  ASSERT_LT(loan.principal_remaining, 0);
  for (int16_t plan : {'B', 'S'}) {
    loan.plan = plan;
    const Simulation run = analyse(loan);
    EXPECT_EQ(run.payoff.monthly, 1);
    EXPECT_EQ(run.payoff.plan, 1);
    // Month 1 books the negative balance itself as principal. That brings the balance to exactly
    // zero, so nothing is left to grow or to be reported as rounding.
    EXPECT_EQ(run.months[0].monthly_principal, loan.principal_remaining);
    EXPECT_EQ(run.months[0].monthly_balance, 0);
    EXPECT_EQ(run.months[0].plan_balance, 0);
    EXPECT_EQ(run.results.rounding, 0);
    EXPECT_EQ(run.results.monthly_balance[29], 0);
  }
}

TEST(Analysis, PaymentThatNeverPaysOffLeavesRounding) {
  LoanInput loan = sample_loan('B');
  loan.original_term = 480;
  // A zero payment makes analysis_step fill it in from the 480-month term. The result is lower
  // than the 360-month payment of 877.57, so 360 simulated months cannot clear the loan.
  loan.pi_payment = 0;
  PlanResults results{};
  ASSERT_EQ(analysis_step(loan, make_builtin_setup(), results), AnalysisStep::PaymentFilled);
  ASSERT_LT(loan.pi_payment, 877.57);
  const Simulation run = analyse(loan);
  EXPECT_EQ(run.payoff.monthly, 0);
  EXPECT_GT(run.results.rounding, 1000.0);
  // Whatever is owed at the end of the thirtieth year is reported as rounding, even when it is far
  // more than a few cents.
  EXPECT_EQ(run.results.rounding, run.results.monthly_balance[29]);
  double paid = 0;
  for (double p : run.results.monthly_principal) paid += p;
  // The total counts the remainder as principal, which is why it still comes to the full
  // 100,000.00. The remainder is added last, as the exact comparison requires.
  EXPECT_EQ(run.loan.total_monthly_principal, paid + run.results.rounding);
  EXPECT_NEAR(run.loan.total_monthly_principal, 100000.0, kCent);
}

// The worked example leaves 3.86 after month 360 with a payment of 877.57: paid off in month 360.
// A 60-month loan of 1,117.38 a month that leaves a cent after month 60 is paid off in month 60.
TEST(PayoffRule, ZeroMonthOrALastPaymentThatAbsorbsTheRest) {
  // In these cases the term month is the answer where the leftover is above zero and below one
  // payment; otherwise the month the balance reached zero stands, 0 included. So 877.56 against a
  // payment of 877.57 gives 360, while 877.57 gives 0. A zero payment can absorb nothing, and a
  // negative leftover does not count as a rest.
  const struct {
    int zero_month, term_month;
    double leftover, payment;
    int month;
  } cases[] = {
      {253, 360, 0.00, 877.57, 253}, {1, 360, 0.00, 877.57, 1},    {0, 360, 3.86, 877.57, 360},
      {0, 360, 877.56, 877.57, 360}, {0, 360, 877.57, 877.57, 0},  {0, 360, 6187.30, 877.57, 0},
      {0, 360, 0.01, 0.00, 0},       {0, 360, -5.00, 877.57, 0},   {61, 60, 0.01, 1117.38, 60},
      {61, 60, 196.59, 1117.38, 60}, {58, 60, -3.00, 1117.38, 58}, {62, 60, 1117.38, 1117.38, 62},
      {0, 60, 1117.37, 1117.38, 60}, {0, 60, 2000.00, 1117.38, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(payoff_month(c.zero_month, c.term_month, c.leftover, c.payment), c.month)
        << c.zero_month << " " << c.term_month << " " << c.leftover << " " << c.payment;
  const Simulation run = analyse(sample_loan('B'));
  const SetupRecord setup = make_builtin_setup();
  // This overload finds the term and the leftover from the loan and its results. The simulation
  // reported 0 for the monthly balance, and the 3.86 left turns that into 360; the plan's 253
  // stays as it is.
  EXPECT_EQ(payoff_month(run.loan, setup, run.results, Balance::Monthly, run.payoff.monthly), 360);
  EXPECT_EQ(payoff_month(run.loan, setup, run.results, Balance::Plan, run.payoff.plan), 253);
}

// The last scheduled payment is the term less the payments made, within the 360 months.
TEST(PayoffRule, LastScheduledMonth) {
  // A term of 180 with 24 payments made gives 156. A negative count is taken as none, so 60 and -3
  // give 60 and not 63. A term of 480 is held to 360, though 480 less 200 gives 280. Where nothing
  // remains, as with a term of 0 or 60 less 60, the answer is 360.
  const struct {
    int term, made, month;
  } cases[] = {{360, 0, 360}, {60, 0, 60},     {180, 24, 156}, {60, -3, 60},
               {480, 0, 360}, {480, 200, 280}, {0, 0, 360},    {60, 60, 360}};
  for (const auto& c : cases) {
    LoanInput loan{};
    loan.original_term = static_cast<int16_t>(c.term);
    loan.payments_made = static_cast<int16_t>(c.made);
    EXPECT_EQ(last_scheduled_month(loan), c.month) << c.term << " " << c.made;
  }
}

namespace {
// Both balances by month, with month 1 at index 0, for comparison with the rebuilt ones.
struct Observed {
  double monthly[360], plan[360];
};
// The context must point to an Observed, and months must run from 1 to 360, because the index is
// not checked.
void record_month(const MonthFigures& m, void* context) {
  auto& seen = *static_cast<Observed*>(context);
  seen.monthly[m.month - 1] = m.monthly_balance;
  seen.plan[m.month - 1] = m.plan_balance;
}
}  // namespace

// balance_after rebuilds any month's balances from the year ends, figure for figure as the
// simulation had them, credits and semi-monthly extras included.
TEST(PayoffRule, BalanceAfterAnyMonthIsTheSimulations) {
  const SetupRecord setup = make_builtin_setup();
  for (const char plan : {'B', 'S'}) {
    LoanInput loan = sample_loan(plan);
    // Extra principal and impounds are both set, so that the plan's additions and credits that
    // depend on them take part in the rebuilt balances.
    loan.additional_principal = 55.55;
    loan.impounds = 123.45;
    PlanResults results;
    Observed seen{};
    simulate_plans(loan, setup, results, nullptr, &record_month, &seen);
    for (int m = 1; m <= 360; ++m) {
      // An exact match is required, so balance_after has to round and add in the same order as the
      // simulation. A change to the monthly arithmetic of one must be made in the other.
      ASSERT_EQ(balance_after(loan, setup, results, Balance::Monthly, m), seen.monthly[m - 1])
          << plan << " month " << m;
      ASSERT_EQ(balance_after(loan, setup, results, Balance::Plan, m), seen.plan[m - 1])
          << plan << " month " << m;
    }
  }
}

// 56,262.20 over 60 months at 7.125 % with 1,117.38 a month: a cent is left after month 60
// and the balance reaches zero in month 61, the cent the last payment leaves.
TEST(PayoffRule, ShortLoanPaidOffAtItsTerm) {
  LoanInput loan{};
  // No payments have been made, so the last scheduled month is the full term, 60.
  loan.original_loan_amount = loan.principal_remaining = 56262.20;
  loan.original_term = 60;
  loan.annual_rate = 7.125;
  loan.pi_payment = 1117.38;
  loan.plan = 'B';
  const SetupRecord setup = make_builtin_setup();
  PlanResults results;
  PayoffMonths payoff;
  simulate_plans(loan, setup, results, &payoff);
  ASSERT_EQ(payoff.monthly, 61);
  // The cent is what remains after subtracting from much larger amounts, so it is compared within
  // a tiny tolerance and not exactly.
  EXPECT_NEAR(balance_after(loan, setup, results, Balance::Monthly, 60), 0.01, 1e-9);
  // The cent left is less than one payment, so the payoff moves back from month 61 to the last
  // scheduled month.
  EXPECT_EQ(payoff_month(loan, setup, results, Balance::Monthly, payoff.monthly), 60);
  EXPECT_EQ(payoff_month(loan, setup, results, Balance::Plan, payoff.plan), payoff.plan);
}

TEST(Analysis, PaymentBelowInterestGrowsTheBalance) {
  LoanInput loan = sample_loan('B');
  loan.pi_payment = 500.0;  // the first month's interest is 833.33
  const Simulation run = analyse(loan);
  // Interest above the payment makes the principal negative, 500.00 - 833.33 = -333.33, and the
  // balance rises to 100,333.33. The engine neither stops at zero principal nor rejects such a
  // loan.
  EXPECT_EQ(run.months[0].monthly_principal, 500.0 - 833.33);
  EXPECT_EQ(run.months[0].monthly_balance, 100000.0 + 333.33);
  for (int y = 1; y < kYears; ++y)
    EXPECT_GT(run.results.monthly_balance[y], run.results.monthly_balance[y - 1]) << y;
  EXPECT_EQ(run.payoff.monthly, 0);
  EXPECT_EQ(run.results.rounding, run.results.monthly_balance[29]);
}

TEST(Analysis, EveryAnalysisOverwritesAllThirtyYears) {
  Simulation run{sample_loan('B'), {}, {}, {}};
  // Stale bytes stand in for an earlier analysis. Read as a double, eight bytes of 0x7F are a huge
  // finite number, so a year left unwritten or added to would show. The false total of 1e9 does
  // the same for the loan's own fields.
  std::memset(&run.results, 0x7F, sizeof run.results);
  run.loan.total_interest_saved = 1e9;
  simulate_plans(run.loan, make_builtin_setup(), run.results);
  const Simulation fresh = analyse(sample_loan('B'));
  EXPECT_TRUE(same_bytes(run.results, fresh.results));
  EXPECT_TRUE(same_bytes(run.loan, fresh.loan));
}

// One call does one step, and the order matters: the principal is worked out with the payment, so
// the payment has to be filled in first. The analysis runs on the third call, when both are
// present.
TEST(FillIns, PaymentFirstThenPrincipalThenAnalysis) {
  LoanInput loan = sample_loan('B');
  loan.pi_payment = 0;
  loan.principal_remaining = 0;
  loan.payments_made = 12;
  PlanResults results{};
  // A recognisable pattern, so that a fill-in step that wrote to the results would be caught by
  // the byte comparison.
  std::memset(&results, 0x55, sizeof results);
  const PlanResults untouched = results;
  const SetupRecord setup = make_builtin_setup();

  ASSERT_EQ(analysis_step(loan, setup, results), AnalysisStep::PaymentFilled);
  EXPECT_EQ(loan.pi_payment, 877.57);
  EXPECT_EQ(loan.principal_remaining, 0);
  ASSERT_EQ(analysis_step(loan, setup, results), AnalysisStep::PrincipalFilled);
  // Twelve payments leave what the monthly plan has left after its first year.
  EXPECT_NEAR(loan.principal_remaining, 99444.13, kCent);
  EXPECT_TRUE(same_bytes(results, untouched));
  // The fill-in steps leave the totals alone; a total appears once the analysis itself has run.
  EXPECT_EQ(loan.total_monthly_payment, 0);

  PayoffMonths payoff;
  ASSERT_EQ(analysis_step(loan, setup, results, &payoff), AnalysisStep::Analysed);
  EXPECT_EQ(loan.total_monthly_payment, 877.57);
  EXPECT_FALSE(same_bytes(results, untouched));
  EXPECT_GT(payoff.plan, 0);
}

TEST(FillIns, PrincipalFromPaymentsMade) {
  struct Case {
    int16_t payments_made;
    double expected;
  };
  // Zero or negative payments made give the full loan amount. One and six payments give the
  // monthly balances after months 1 and 6 of the sample loan, 99,955.76 and 99,728.98.
  const Case cases[] = {{0, 100000.0}, {-5, 100000.0}, {1, 99955.76}, {6, 99728.98}};
  for (const Case& c : cases) {
    LoanInput loan = sample_loan('B');
    loan.principal_remaining = 0;
    loan.payments_made = c.payments_made;
    PlanResults results{};
    ASSERT_EQ(analysis_step(loan, make_builtin_setup(), results), AnalysisStep::PrincipalFilled);
    EXPECT_NEAR(loan.principal_remaining, c.expected, kCent) << c.payments_made;
  }
}

TEST(FillIns, PaymentCases) {
  struct Case {
    double amount;
    double rate;
    int16_t term;
    AnalysisStep step;
    double payment;
  };
  // A zero rate or a zero term makes the payment impossible, even when the amount is zero too. A
  // zero amount with a usable rate and term counts as filled in, with a payment of 0.00.
  const Case cases[] = {
      {100000.0, 10.0, 360, AnalysisStep::PaymentFilled, 877.57},
      {0.0, 10.0, 360, AnalysisStep::PaymentFilled, 0.0},
      {100000.0, 0.0, 360, AnalysisStep::PaymentImpossible, 0.0},
      {100000.0, 10.0, 0, AnalysisStep::PaymentImpossible, 0.0},
      {100000.0, 0.0, 0, AnalysisStep::PaymentImpossible, 0.0},
      {0.0, 10.0, 0, AnalysisStep::PaymentImpossible, 0.0},
  };
  for (const Case& c : cases) {
    LoanInput loan = sample_loan('B');
    loan.original_loan_amount = c.amount;
    loan.annual_rate = c.rate;
    loan.original_term = c.term;
    loan.pi_payment = 0;
    loan.principal_remaining = 0;
    PlanResults results{};
    // A marker that must survive, since none of these steps may write to the results.
    results.rounding = 42;
    // A payment left at zero is filled in again on the next press, never anything else.
    for (int press = 0; press < 2; ++press) {
      // Copied before the step and changed in the payment alone, so the byte comparison also
      // catches a write to another field.
      LoanInput expected = loan;
      expected.pi_payment = c.payment;
      ASSERT_EQ(analysis_step(loan, make_builtin_setup(), results), c.step)
          << c.amount << " " << c.rate << " " << c.term;
      EXPECT_TRUE(same_bytes(loan, expected)) << c.amount << " " << c.rate << " " << c.term;
      // Once the payment is filled in, the next press would go on to the principal, so the second
      // press is tried only where the payment stayed at zero.
      if (c.payment != 0) break;
    }
    EXPECT_EQ(results.rounding, 42);
  }
}

}  // namespace
}  // namespace qv
