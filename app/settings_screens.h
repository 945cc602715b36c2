// The two settings screens: the lender settings (F2 on the entry screen) and the letterhead
// set-up (quorvant setup).
#pragma once

namespace qv {

// Edits entries 10-19 on screen 4 until F9, then saves the settings and returns. A failed
// save is shown, and the edited settings stay in force.
void run_settings_screen();
// Edits entries 20-23 on screen 6 until F9, then saves the settings: true when saved.
bool run_letterhead_screen();

}  // namespace qv
