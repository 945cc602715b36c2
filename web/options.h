// quorvant-web's options, each defined once: read, documented in --help and stored.
#pragma once

#include <span>
#include <string>

#include "platform/command_line.h"
#include "web/server_options.h"

namespace qv::web {

// The server's options as the command line sets them, and what only the program itself uses.
struct WebOptions : ServerOptions {
  std::string add_user;  // the account --add-user adds or gives a new password
  bool insecure_http = false;
};

std::span<const platform::Option<WebOptions>> web_options();

// The --help text.
const std::string& web_help();

}  // namespace qv::web
