// The balance chart of the PDF hand-out as figures and labels, computed from the analysis.
#pragma once

#include "app/records.h"
#include "platform/print_dest.h"

namespace qv {

// The chart's data is plain and lives with the print destinations, which draw it.
using ChartSeries = platform::ChartSeries;
using ChartTick = platform::ChartTick;
using BalanceChart = platform::BalanceChart;
static_assert(platform::kChartYears == kYears);

// Built from the same records as the printed reports; pure, no drawing.
BalanceChart build_balance_chart(const LoanInput& loan, const SetupRecord& setup,
                                 const PlanResults& results);

}  // namespace qv
