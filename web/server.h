// The web server: the page, logins and one program per browser session over a WebSocket.
#pragma once

#include <cstddef>
#include <string>

#include "web/server_options.h"

namespace qv::web {

// Serves until SIGTERM, SIGINT or another signal that would end it; ends every session, removes its
// PDFs and returns 0, or prints why it cannot serve and returns 1. The address to open goes to
// standard output first.
int serve(const ServerOptions& options);

// Raises the open-file limit as far as it goes and returns how many HTTP connections fit
// beside `max_sessions` sessions; 0, with a reason naming the limit, when the sessions do not.
std::size_t open_file_room(int max_sessions, std::string* why);

}  // namespace qv::web
