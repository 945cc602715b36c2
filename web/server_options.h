// What the web server is told to do: where it listens, what it serves, and to how many.
#pragma once

#include <chrono>
#include <string>

#include "web/child.h"

namespace qv::web {

struct ServerOptions {
  std::string address = "127.0.0.1";
  unsigned short port = 8080;
  std::string folder;   // holds QUORVANT.SCN and QUORVANT.CFG; absolute
  std::string program;  // the quorvant program; absolute
  std::string tls_cert, tls_key;
  std::string users_file;  // empty: the token is the secret
  std::string token;
  // With --token-file: where the token is (the file, or QUORVANT_WEB_TOKEN), said in the
  // address printed instead of the token itself, which would land in the journal.
  std::string token_file, token_source;
  int max_sessions = 16;
  std::chrono::milliseconds idle = std::chrono::minutes(30);  // without a key: the session ends
  ChildLimits limits;
  // The reverse proxy whose X-Forwarded-For names the client; empty: none.
  std::string trust_proxy;
};

}  // namespace qv::web
