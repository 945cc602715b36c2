// The state the program keeps for a whole run besides its records, and its one reset.
#pragma once

namespace qv {

// Puts back, as at the program's start, what the program keeps for the whole run apart from
// its records (g_loan, g_setup, g_results and the field table): the loaded screen files and
// the program's screen-file handle, the forms' key table and exit keys, the insert mode, the
// text attribute, and the print destination chosen with use_print_destination(). The display
// and the backend belong to whoever runs the program (a terminal, a web link, a test) and are
// left alone; a print job is closed by the report that opened it, or by the next one.
void reset_program_state();

}  // namespace qv
