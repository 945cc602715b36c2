// One browser's HTTP connection: requests answered until it closes or becomes a session.
#pragma once

#include "web/net.h"
#include "web/server_state.h"

namespace qv::web {

// Serves the connection on `socket` from `address`, over TLS when the server has it, when the
// connection table has room for it and for `group` (the address, or an IPv6 address's /64).
void start_connection(tcp::socket socket, std::string address, const std::string& group,
                      ServerState& server);

}  // namespace qv::web
