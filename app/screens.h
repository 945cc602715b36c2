// The program's screens by name: the numbers of their layouts in the screen file.
#pragma once

#include "screen/screen_file.h"

namespace qv {

enum class ProgramScreen : int {
  LoanEntry = 1,
  BiWeeklyResults = 2,
  Analysing = 3,
  Settings = 4,
  Printing = 5,
  Letterhead = 6,
  SemiMonthlyResults = 7,
};

constexpr int screen_number(ProgramScreen screen) {
  return static_cast<int>(screen);
}

// Paints that screen of the program's screen file.
inline int show_screen(ProgramScreen screen) {
  return show_screen(g_screen_handle, screen_number(screen));
}

}  // namespace qv
