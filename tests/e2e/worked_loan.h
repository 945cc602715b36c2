// The worked loan typed into the program in a pseudo-terminal, and its results screen.
#pragma once

#include "e2e/pty_session.h"

namespace qv::e2e {

// xterm's key sequences.
inline constexpr const char* kDown = "\x1b[B";
inline constexpr const char* kF2 = "\x1bOQ";
inline constexpr const char* kF8 = "\x1b[19~";
inline constexpr const char* kF9 = "\x1b[20~";
inline constexpr const char* kEsc = "\x1b";

// From the entry screen: 100,000.00 over 360 months at 10%, the payment filled in by the
// first F9, the results shown by the second.
inline bool to_results(PtySession& s) {
  s.send(kDown);
  s.send("100000\r");
  s.send(kDown);
  s.send(kDown);
  s.send("360\r10\r");
  s.send(kF9);
  if (!s.wait_for_text(15, "877.57")) return false;
  s.send(kF9);
  if (!s.wait_for_text(13, "215,929.06")) return false;
  return s.wait_idle();
}

struct ScreenText {
  int row, col;
  const char* text;
};

// The six figures of the Bi-Weekly results screen for that loan.
inline constexpr ScreenText kWorkedResults[] = {
    {9, 23, "877.57"},      {9, 56, "441.44"},     {13, 18, "215,929.06"},
    {13, 53, "140,293.61"}, {17, 37, "75,635.45"}, {21, 39, "3.86"},
};

}  // namespace qv::e2e
