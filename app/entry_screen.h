// The loan entry screen and its commands: settings, clear, analyse, leave.
#pragma once

namespace qv {

// Runs the entry form over g_loan until leaving is confirmed.
void run_entry_screen();

}  // namespace qv
