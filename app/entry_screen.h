// The loan entry screen and its commands: settings, clear, analyse, leave.
#pragma once

namespace qv {

// Runs the entry form over g_loan until leaving is confirmed. `settings_replaced`: the load
// of the settings replaced some by the built-in values, which the first drawing says.
// `start_message`, when not null, is shown once on the first drawing (about the settings).
void run_entry_screen(const char* start_message);

}  // namespace qv
