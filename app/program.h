// The program from its command line to its exit status, on whichever backend is set.
#pragma once

#include <string>

namespace qv {

// Starts afresh (every record, the screen files, the forms and the keyboard as at start),
// loads the screen file and the settings, runs setup mode or the entry screen and returns
// the exit status: 0, or 1 when the screen file cannot be loaded.
int run_program(int argc, char** argv);

// What the program left on its console: rows 1 to the cursor row, trailing blanks trimmed,
// each ended by a line feed. Shown after the terminal is handed back on a failed start.
std::string console_text_to_cursor();

}  // namespace qv
