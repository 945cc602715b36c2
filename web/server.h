// The web server: the page, logins and one program per browser session over a WebSocket.
#pragma once

#include "web/server_options.h"

namespace qv::web {

// Serves until SIGTERM or SIGINT; ends every session, removes its PDFs and returns 0, or
// prints why it cannot serve and returns 1. The address to open goes to standard output first.
int serve(const ServerOptions& options);

}  // namespace qv::web
