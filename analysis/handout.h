// The client hand-out of a report: its words and figures from the analysis, no drawing.
#pragma once

#include <string>

#include "app/records.h"
#include "platform/handout.h"
#include "platform/print_dest.h"

namespace qv {

// What the records do not hold: the day the hand-out is made and who prepared it.
struct HandoutContext {
  std::string date;         // as it is printed
  std::string prepared_by;  // empty when not known
};

// "December 25, 2026", in English whatever the locale.
std::string handout_date(int year, int month, int day);
// Years and months in words: "6 years 2 months", "1 year", "11 months".
std::string years_and_months(int months);

// The wide report's schedule columns for ReportKind::Wide, the narrow report's for Narrow.
platform::Handout build_handout(platform::ReportKind kind, const LoanInput& loan,
                                const SetupRecord& setup, const PlanResults& results,
                                const HandoutContext& context);

}  // namespace qv
