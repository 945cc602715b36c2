// What the server's connections and sessions share, passed to each of them by reference.
#pragma once

#include <boost/asio/ssl/context.hpp>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "web/connection_table.h"
#include "web/net.h"
#include "web/reaper.h"
#include "web/routes.h"
#include "web/server.h"

namespace qv::web {

namespace ssl = net::ssl;

class Session {
 public:
  virtual ~Session() = default;
  // Ends the session: its program, its PDFs, its socket. `why` goes to the page when the
  // socket still works and `gracefully` is set.
  virtual void end(const char* why, bool gracefully) = 0;
  // The login the session was opened with.
  virtual const std::string& cookie() const = 0;
};

struct ServerState {
  ServerOptions opt;
  // Before the io_context: the connections its handlers hold leave the table when destroyed.
  ConnectionTable connections;
  net::io_context ioc{1};
  std::optional<ssl::context> tls;
  Site site;
  std::set<Session*> sessions;
  std::map<std::string, int> per_address;  // live sessions by the browser's address
  Children children;
  std::string runtime_dir;  // a folder of each session's reports below it
  std::string printer;      // the server's own QUORVANT_PRINTER, which every session then uses
  bool stopping = false;

  // Sessions whose page has gone (a reload, a dropped connection), kept a while for it to come
  // back, oldest first. They hold no place among `sessions`: a new session that needs the room
  // ends the oldest of them.
  std::list<Session*> detached;
  std::map<std::string, Session*> programs;  // every session's program, by the id a page names
  unsigned long sessions_started = 0;        // numbers the sessions in the log
};

}  // namespace qv::web
