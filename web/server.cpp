// The server's start-up and stop: the listening socket, TLS, logins, and the end of every session.
#include "web/server.h"

#include <signal.h>
#include <stdlib.h>

#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>
#include <cstdio>
#include <filesystem>
#include <list>
#include <set>

#include "web/connection.h"
#include "web/net.h"
#include "web/pages.h"
#include "web/server_state.h"

namespace qv::web {

namespace {

void accept_next(tcp::acceptor& acceptor, ServerState& server) {
  acceptor.async_accept(server.ioc, [&acceptor, &server](beast::error_code ec, tcp::socket socket) {
    if (server.stopping) return;
    if (!ec) {
      beast::error_code aec;
      const auto peer = socket.remote_endpoint(aec);
      start_connection(std::move(socket), aec ? "?" : peer.address().to_string(), server);
    }
    accept_next(acceptor, server);
  });
}

void watch_children(net::signal_set& signals, Children& children) {
  signals.async_wait([&signals, &children](beast::error_code ec, int) {
    if (ec) return;
    children.reap();
    watch_children(signals, children);
  });
}

// The accounts, when the server has them; false after saying why they cannot be read.
bool load_users(ServerState& server) {
  if (!server.site.accounts) return true;
  std::string error;
  if (server.site.users.load(server.opt.users_file, &error)) return true;
  std::fprintf(stderr, "quorvant-web: %s\n", error.c_str());
  return false;
}

// The TLS context, when the server has a certificate; false after saying why it cannot be used.
bool set_up_tls(ServerState& server) {
  if (server.opt.tls_cert.empty()) return true;
  try {
    server.tls.emplace(ssl::context::tls_server);
    server.tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                            ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                            ssl::context::no_tlsv1_1);
    server.tls->use_certificate_chain_file(server.opt.tls_cert);
    server.tls->use_private_key_file(server.opt.tls_key, ssl::context::pem);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quorvant-web: cannot use the certificate or key: %s\n", e.what());
    return false;
  }
  server.site.tls = true;
  return true;
}

// Opens the listening socket; false after saying why it cannot.
bool listen_on(const ServerOptions& options, tcp::acceptor& acceptor) {
  beast::error_code ec;
  const auto address = net::ip::make_address(options.address, ec);
  if (ec) {
    std::fprintf(stderr, "quorvant-web: \"%s\" is not an address\n", options.address.c_str());
    return false;
  }
  const tcp::endpoint endpoint(address, options.port);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    std::fprintf(stderr, "quorvant-web: cannot listen on %s:%u: %s\n", options.address.c_str(),
                 options.port, ec.message().c_str());
    return false;
  }
  return true;
}

// The folder under which each session's reports land; false after saying why there is none.
bool make_runtime_dir(ServerState& server) {
  const char* tmp = std::getenv("TMPDIR");
  std::string runtime = std::string(tmp && *tmp ? tmp : "/tmp") + "/quorvant-web-XXXXXX";
  if (mkdtemp(runtime.data()) == nullptr) {
    std::perror("quorvant-web: cannot make a folder for the sessions' reports");
    return false;
  }
  server.runtime_dir = runtime;
  return true;
}

// The address to open, token included when there are no accounts.
std::string address_to_open(const ServerState& server, const tcp::acceptor& acceptor) {
  const net::ip::address a = acceptor.local_endpoint().address();
  // Appended piece by piece: GCC 12 sees a false overlap in "[" + string at -O2.
  std::string url = server.tls ? "https://" : "http://";
  if (a.is_v6()) {
    url += '[';
    url += a.to_string();
    url += ']';
  } else {
    url += a.to_string();
  }
  url += ':';
  url += std::to_string(acceptor.local_endpoint().port());
  url += '/';
  if (!server.site.accounts) url += "?token=" + server.opt.token;
  return url;
}

}  // namespace

int serve(const ServerOptions& options) {
  ServerState server;
  server.opt = options;
  server.site.accounts = !options.users_file.empty();
  server.site.token = options.token;
  server.site.max_sessions = options.max_sessions;
  server.site.cookies = Cookies(options.idle);
  server.site.tables_js = tables_js();
  if (const char* p = std::getenv("QUORVANT_PRINTER"); p != nullptr && *p != '\0')
    server.printer = p;
  signal(SIGPIPE, SIG_IGN);

  if (!load_users(server) || !set_up_tls(server)) return 1;
  tcp::acceptor acceptor(server.ioc);
  if (!listen_on(options, acceptor) || !make_runtime_dir(server)) return 1;

  net::signal_set children(server.ioc, SIGCHLD);
  watch_children(children, server.children);
  net::signal_set stop(server.ioc, SIGTERM, SIGINT);
  stop.async_wait([&](beast::error_code, int) {
    server.stopping = true;
    beast::error_code ignored;
    acceptor.close(ignored);
    const std::set<Session*> live = server.sessions;
    for (Session* s : live) s->end("server stopped", false);
    const std::list<Session*> kept = server.detached;
    for (Session* s : kept) s->end("server stopped", false);
    server.ioc.stop();
  });
  accept_next(acceptor, server);

  std::printf("%s\n", address_to_open(server, acceptor).c_str());
  std::fflush(stdout);

  server.ioc.run();

  server.children.end_all();
  std::error_code ignored;
  std::filesystem::remove_all(server.runtime_dir, ignored);
  return 0;
}

}  // namespace qv::web
