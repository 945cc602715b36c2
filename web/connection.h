// One browser's HTTP connection: requests answered until it closes or becomes a session.
#pragma once

#include "web/net.h"
#include "web/server_state.h"

namespace qv::web {

// Serves the connection on `socket` from `address`, over TLS when the server has it.
void start_connection(tcp::socket socket, std::string address, ServerState& server);

}  // namespace qv::web
