// The balance chart of the PDF hand-out as figures and labels, computed from the analysis.
#pragma once

#include <string>
#include <vector>

#include "app/records.h"

namespace qv {

// One plan's line: its year-end balances, when it is paid off and what it costs in interest.
struct ChartSeries {
  std::string label;           // legend text
  double balance[kYears + 1];  // [0] the principal remaining, [y] the balance after year y
  int payoff_year = 0;         // the year of the payoff month by the one payoff rule
                               // (payoff_month); 0 when not within 30 years
  std::string payoff_text;     // the payoff year in words
  std::string total_interest;  // dollar text
};

struct ChartTick {
  double value;
  std::string label;
};

struct BalanceChart {
  std::string lender;  // first letterhead line, may be empty
  std::string title;
  std::string client;  // "Prepared for ...", empty without a client name
  std::string x_label;
  std::string y_label;
  ChartSeries monthly;
  ChartSeries plan;
  // The value range of the balance axis: whole tick steps around every plotted point.
  double y_min = 0;
  double y_max = 0;
  std::vector<ChartTick> x_ticks;  // labelled years
  std::vector<ChartTick> y_ticks;  // balances, as dollar text
  // The table under the chart: its column headings, then the interest saved.
  std::string plan_heading, interest_heading, payoff_heading;
  std::string saved_label;
  std::string saved;  // dollar text
};

// Built from the same records as the printed reports; pure, no drawing.
BalanceChart build_balance_chart(const LoanInput& loan, const SetupRecord& setup,
                                 const PlanResults& results);

}  // namespace qv
