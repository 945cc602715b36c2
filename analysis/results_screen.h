// The results screen of an analysis and its two report commands.
#pragma once

namespace qv {

// Shows the six figures of the last analysis on screen 2 (or 7 for Semi-Monthly); F9 prints
// the wide report, F8 the narrow one, Esc returns.
void run_results_screen();

}  // namespace qv
