// Runs the program on a real terminal: the display drawn with ncursesw, keys as PC key codes.
#pragma once

#include <functional>

namespace qv::platform {

// Exit status when there is no terminal to run on (not a terminal, or one of a type that
// cannot be driven); one line on standard error says why.
inline constexpr int kNoTerminalStatus = 2;

// Takes over the terminal, installs a backend that presents display() and reads keys, runs
// `body` and hands the terminal back as it found it, also when a signal ends or stops the
// program. Returns body's result, or kNoTerminalStatus without running body.
//
// The environment: TERM names the terminal; NO_COLOR (non-empty) asks for monochrome; ESCDELAY
// is how many milliseconds a lone Esc waits for the rest of a key sequence (25 when unset).
int run_in_terminal(const std::function<int()>& body);

}  // namespace qv::platform
