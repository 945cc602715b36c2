// The program from its command line to its exit status, on whichever backend is set.
#pragma once

#include <string>

namespace qv {

// Starts afresh (every record, and what reset_program_state() puts back, as at start),
// loads the screen file and the settings, runs the letterhead set-up or the entry screen and
// returns the exit status: 0, or 1 when the screen file cannot be loaded.
int run_program(int argc, char** argv);

// What the program left on its console, rows 1 to the cursor's, trailing blanks trimmed: each
// row above the cursor ends with a line feed and the cursor's row stops at the cursor, so a
// terminal shown this text ends with its cursor where the program's stood.
std::string console_text_to_cursor();

}  // namespace qv
