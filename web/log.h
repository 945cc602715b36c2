// One line on standard error for each server event, for the journal.
#pragma once

#include <string>
#include <string_view>

namespace qv::web {

// Writes "quorvant-web: <event>" and a line end in one write, so lines from the server and its
// children never interleave. Control characters in the text are shown as '?', so a name typed by
// a client cannot forge a second line. Never pass a secret or anything of a client's loan.
void log_event(std::string_view event);

// A text from outside (an account name, an address) quoted for a log line.
std::string log_quoted(std::string_view text);

}  // namespace qv::web
