// The fill-ins and the 360-month simulation of the monthly plan against the chosen plan.
#include "analysis/engine.h"

#include <cmath>

#include "analysis/cents.h"

namespace qv {

namespace {

constexpr int kMonths = 360;

// Every sum below is written in the order the figures are added: a different order can move
// a result by a cent.
template <typename Observe>
void simulate(LoanInput& loan, const SetupRecord& setup, PlanResults& results, PayoffMonths* payoff,
              Observe&& observe) {
  const bool semi_monthly = loan.plan == 'S';
  const double r = loan.annual_rate / 1200.0;
  const double pi = loan.pi_payment;
  const double impounds = loan.impounds;
  const double additional = loan.additional_principal;

  loan.total_monthly_payment = (pi + additional) + impounds;
  if (semi_monthly) {
    loan.plan_payment =
        (((loan.total_monthly_payment / 2.0 + setup.draft_fee) + pi / 24.0) + impounds / 24.0) +
        additional / 24.0;
  } else {
    loan.plan_payment = loan.total_monthly_payment / 2.0 + setup.draft_fee;
  }

  results = PlanResults{};
  loan.total_monthly_interest = 0.0;
  loan.total_plan_interest = 0.0;
  loan.total_monthly_principal = 0.0;
  loan.total_plan_principal = 0.0;
  loan.total_interest_saved = 0.0;

  const double pp = pi + additional;
  // The same for every credit month; rounded where it is applied, as each credit is.
  const double credit_base = ((pp + impounds) / 8.0) * (setup.credit_rate / 100.0);
  double m_balance = loan.principal_remaining;
  double b_balance = loan.principal_remaining;
  double m_interest_year = 0.0, m_principal_year = 0.0;
  double b_interest_year = 0.0, b_principal_year = 0.0;
  int year = 0;
  int monthly_payoff = 0, plan_payoff = 0;

  for (int month = 1; month <= kMonths; ++month) {
    const double m_interest = cents::round(r * m_balance);
    double m_principal = pi - m_interest;
    if (m_principal > m_balance) m_principal = m_balance;
    m_interest_year += m_interest;
    m_principal_year += m_principal;
    m_balance = m_balance - m_principal;

    const double b_interest = cents::round(r * b_balance);
    double b_principal =
        semi_monthly ? ((pp - b_interest) + pp / 12.0) + impounds / 12.0 : pp - b_interest;
    if (b_principal > b_balance) b_principal = b_balance;
    b_interest_year += b_interest;
    b_principal_year += b_principal;
    b_balance = b_balance - b_principal;

    double credit = 0.0;
    if (month % 6 == 0) {
      credit = semi_monthly ? cents::round(credit_base)
                            : cents::round((credit_base + pp / 2.0) + impounds / 2.0);
      if (credit > b_balance) credit = b_balance;
      b_principal_year += credit;
      b_balance = b_balance - credit;

      if (month % 12 == 0) {
        results.monthly_interest[year] = m_interest_year;
        results.plan_interest[year] = b_interest_year;
        results.monthly_principal[year] = m_principal_year;
        results.plan_principal[year] = b_principal_year;
        results.monthly_balance[year] = m_balance;
        results.plan_balance[year] = b_balance;
        results.equity_growth[year] = b_balance > 0 ? m_balance - b_balance : 0.0;
        results.interest_saved[year] = m_interest_year - b_interest_year;
        loan.total_monthly_interest += m_interest_year;
        loan.total_plan_interest += b_interest_year;
        loan.total_monthly_principal += m_principal_year;
        loan.total_plan_principal += b_principal_year;
        loan.total_interest_saved += results.interest_saved[year];
        m_interest_year = m_principal_year = b_interest_year = b_principal_year = 0.0;
        ++year;
      }
    }

    if (monthly_payoff == 0 && m_balance <= 0) monthly_payoff = month;
    if (plan_payoff == 0 && b_balance <= 0) plan_payoff = month;
    observe(MonthFigures{month, m_interest, m_principal, m_balance, b_interest, b_principal, credit,
                         b_balance});
  }

  results.rounding = m_balance;
  results.plan_rounding = 0.0;
  loan.total_monthly_principal = loan.total_monthly_principal + results.rounding;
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

int payoff_month(int zero_month, double leftover, double pi_payment) {
  if (zero_month != 0) return zero_month;
  return leftover > 0 && leftover < pi_payment ? kMonths : 0;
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
    double principal = loan.original_loan_amount;
    for (int n = 0; n < loan.payments_made; ++n) {
      const double interest = cents::round(r * principal);
      principal = principal - (loan.pi_payment - interest);
    }
    loan.principal_remaining = principal;
    return AnalysisStep::PrincipalFilled;
  }
  simulate_plans(loan, setup, results, payoff);
  return AnalysisStep::Analysed;
}

}  // namespace qv
