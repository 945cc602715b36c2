// The hand-out's words and figures: payoff, fees, net saving and the shares of the saving.
#include "analysis/handout.h"

#include <gtest/gtest.h>

#include <cstring>

#include "analysis/engine.h"
#include "analysis/plan_benefits.h"

namespace qv {
namespace {

// The worked loan (100,000.00 over 360 months at 10 %), analysed with the built-in settings.
struct Analysed {
  LoanInput loan = make_blank_loan();
  SetupRecord setup = make_builtin_setup();
  PlanResults results{};

  explicit Analysed(int16_t plan, double additional = 0) {
    loan.original_loan_amount = 100000;
    loan.principal_remaining = 100000;
    loan.original_term = 360;
    loan.annual_rate = 10;
    loan.additional_principal = additional;
    loan.plan = plan;
    EXPECT_EQ(analysis_step(loan, setup, results), AnalysisStep::PaymentFilled);
    EXPECT_EQ(analysis_step(loan, setup, results), AnalysisStep::Analysed);
  }
};

// Expected figures from a month-by-month simulation of the loan done apart from the program,
// as tests/analysis/expected/derive_expected.py does: the monthly plan leaves 3.86 after
// month 360 (so it is paid off in month 360); the plan's balance reaches zero in month 253
// (Bi-Weekly), 252 (Semi-Monthly), 187 (Bi-Weekly with 100.00 additional principal).
TEST(PlanBenefits, PayoffFeesAndNetOfTheWorkedLoan) {
  struct Case {
    int16_t plan;
    double additional;
    int plan_month, drafts;
    double fees, saved, net, plan_share;
  };
  const Case cases[] = {
      {'B', 0, 253, 548, 1452.20, 75635.45, 74183.25, 0},
      {'S', 0, 252, 504, 1335.60, 76923.25, 75587.65, 0},
      {'B', 100, 187, 405, 1073.25, 118208.44, 117135.19, 75635.45},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plan_month);
    const Analysed a(c.plan, c.additional);
    const PlanBenefits b = plan_benefits(a.loan, a.setup);
    EXPECT_EQ(b.monthly_payoff_month, 360);
    EXPECT_EQ(b.plan_payoff_month, c.plan_month);
    EXPECT_EQ(b.months_sooner, 360 - c.plan_month);
    EXPECT_EQ(b.drafts, c.drafts);
    EXPECT_DOUBLE_EQ(b.draft_fees, c.fees);
    EXPECT_DOUBLE_EQ(b.interest_saved, c.saved);
    EXPECT_DOUBLE_EQ(b.net_saving, c.net);
    EXPECT_EQ(b.split, c.additional > 0);
    EXPECT_DOUBLE_EQ(b.plan_share, c.plan_share);
    if (b.split) {
      EXPECT_DOUBLE_EQ(b.plan_share + b.additional_share, b.interest_saved);
    }
  }
}

TEST(Handout, WordsOfTheBenefitBox) {
  Analysed a('B', 100);
  std::strcpy(a.loan.client_name, "Dana & Lee Whitcombe");
  const platform::Handout h = build_handout(platform::ReportKind::Narrow, a.loan, a.setup,
                                            a.results, {"December 25, 2026", "Ann Lee"});
  EXPECT_EQ(h.title, "Bi-Weekly Mortgage Payment Plan");
  EXPECT_EQ(h.prepared_for, "Dana & Lee Whitcombe");
  EXPECT_EQ(h.prepared_by, "Ann Lee");
  EXPECT_EQ(h.headline, "Debt-free 14 years 5 months sooner");
  ASSERT_EQ(h.benefits.size(), 3u);
  EXPECT_EQ(h.benefits[0].value, "$118,208.44");
  EXPECT_EQ(h.benefits[1].label, "Draft fees over the life of the plan (405 drafts at $2.65)");
  EXPECT_EQ(h.benefits[1].value, "$1,073.25");
  EXPECT_EQ(h.benefits[2].value, "$117,135.19");
  ASSERT_FALSE(h.benefit_notes.empty());
  EXPECT_EQ(h.benefit_notes[0],
            "Of the interest saved, $75,635.45 comes from the plan itself and $42,572.99 from the "
            "additional principal of $100.00 paid each month.");
}

TEST(Handout, ScheduleColumnsFollowTheReport) {
  const Analysed a('S');
  const auto wide = build_handout(platform::ReportKind::Wide, a.loan, a.setup, a.results, {});
  const auto narrow = build_handout(platform::ReportKind::Narrow, a.loan, a.setup, a.results, {});
  EXPECT_EQ(wide.schedule.headings.size(), 9u);
  EXPECT_EQ(narrow.schedule.headings.size(), 5u);
  // 30 years, and the wide report's rounding row.
  EXPECT_EQ(wide.schedule.rows.size(), 31u);
  EXPECT_EQ(narrow.schedule.rows.size(), 30u);
  EXPECT_EQ(narrow.schedule.totals.back(), "$76,923.25");
  EXPECT_EQ(wide.schedule.rows.back()[2], "$3.86");
  // Past the plan's payoff the equity growth column is left empty.
  EXPECT_EQ(narrow.schedule.rows[29][3], "");
  for (const auto& row : wide.schedule.rows) EXPECT_EQ(row.size(), wide.schedule.headings.size());
}

TEST(Handout, DatesAndDurationsInWords) {
  EXPECT_EQ(handout_date(2026, 12, 25), "December 25, 2026");
  EXPECT_EQ(handout_date(2027, 1, 3), "January 3, 2027");
  EXPECT_EQ(years_and_months(107), "8 years 11 months");
  EXPECT_EQ(years_and_months(12), "1 year");
  EXPECT_EQ(years_and_months(13), "1 year 1 month");
  EXPECT_EQ(years_and_months(11), "11 months");
}

}  // namespace
}  // namespace qv
