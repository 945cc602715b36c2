// A browser session: the WebSocket of a request the routes let through, bridged to a program.
#pragma once

#include <boost/beast/ssl/ssl_stream.hpp>
#include <string>

#include "web/net.h"
#include "web/routes.h"
#include "web/server_state.h"

namespace qv::web {

// Accepts the upgrade `req` on `stream` and starts the session's program; the session then
// lives until either side ends or it idles out. `early` holds the bytes that came after the
// request in the same read: the first frames of the session.
void start_session(beast::tcp_stream&& stream, Request req, std::string early, std::string address,
                   std::string cookie, ServerState& server);
void start_session(beast::ssl_stream<beast::tcp_stream>&& stream, Request req, std::string early,
                   std::string address, std::string cookie, ServerState& server);

}  // namespace qv::web
