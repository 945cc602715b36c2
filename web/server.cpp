// The server's start-up and stop: the listening socket, TLS, logins, and the end of every session.
#include "web/server.h"

#include <fcntl.h>
#include <signal.h>
#include <sodium.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <list>
#include <set>
#include <vector>

#include "platform/command_line.h"
#include "web/connection.h"
#include "web/log.h"
#include "web/net.h"
#include "web/pages.h"
#include "web/server_state.h"

namespace qv::web {

namespace {

// Descriptors the server holds besides its connections: standard input, output and error, the
// listening socket, the event loop's own, and those open for a moment while a session starts
// (its link's other end, /dev/null), a report is sent or its folder read; with room to spare.
constexpr rlim_t kFixedDescriptors = 32;
// A session's WebSocket and the link to its program.
constexpr rlim_t kDescriptorsPerSession = 2;
// The least room for HTTP connections: two addresses' full share.
constexpr rlim_t kLeastConnections = 2 * kUnauthenticatedPerAddress;
// How long accepting rests when there is no descriptor (or memory) for one more connection.
constexpr auto kAcceptPause = std::chrono::milliseconds(200);

// What a connection counts against: its address, an IPv6 one by its /64, the block a single
// machine is usually given; an IPv4 address in IPv6 form as that address.
std::string address_group(const net::ip::address& a) {
  if (a.is_v4()) return a.to_string();
  const net::ip::address_v6 v6 = a.to_v6();
  if (v6.is_v4_mapped()) return net::ip::make_address_v4(net::ip::v4_mapped, v6).to_string();
  net::ip::address_v6::bytes_type bytes = v6.to_bytes();
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return net::ip::address_v6(bytes).to_string() + "/64";
}

void accept_next(tcp::acceptor& acceptor, net::steady_timer& pause, ServerState& server) {
  acceptor.async_accept(
      server.ioc, [&acceptor, &pause, &server](beast::error_code ec, tcp::socket socket) {
        if (server.stopping) return;
        if (ec == net::error::connection_aborted) return accept_next(acceptor, pause, server);
        if (ec) {
          // Out of descriptors or memory: trying again at once would only fail again, and spin.
          if (server.connections.log.begins("accept", std::chrono::steady_clock::now()))
            log_event("accepting paused: " + ec.message() + " (" +
                      std::to_string(server.connections.size()) + " connections, " +
                      std::to_string(server.sessions.size()) + " sessions)");
          server.connections.drop_oldest_waiting();
          pause.expires_after(kAcceptPause);
          pause.async_wait([&acceptor, &pause, &server](beast::error_code wec) {
            if (!wec && !server.stopping) accept_next(acceptor, pause, server);
          });
          return;
        }
        beast::error_code aec;
        const auto peer = socket.remote_endpoint(aec);
        const std::string address = aec ? "?" : peer.address().to_string();
        start_connection(std::move(socket), address, aec ? address : address_group(peer.address()),
                         server);
        accept_next(acceptor, pause, server);
      });
}

// The signals whose default would end the server without its cleaning up. Not the faults
// (SIGSEGV, SIGBUS, ...): returning from a handler for those would only fault again; what a
// crash leaves, the next start removes. SIGPIPE stays ignored.
std::vector<int> ending_signals() {
  std::vector<int> out = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1, SIGUSR2,   SIGALRM,
                          SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGSTKFLT, SIGPWR};
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) out.push_back(sig);
  return out;
}

void watch_children(net::signal_set& signals, Children& children) {
  signals.async_wait([&signals, &children](beast::error_code ec, int) {
    if (ec) return;
    children.reap();
    watch_children(signals, children);
  });
}

// The accounts, when the server has them; false after saying why they cannot be used.
bool load_users(ServerState& server) {
  if (!server.site.accounts) return true;
  std::string error;
  if (!server.site.users.load(server.opt.users_file, &error)) {
    std::fprintf(stderr, "quorvant-web: %s\n", error.c_str());
    return false;
  }
  if (server.site.users.empty()) {
    std::fprintf(stderr,
                 "quorvant-web: %s holds no accounts, so nobody could log in: add one with "
                 "quorvant-web --add-user NAME --users %s\n",
                 server.opt.users_file.c_str(), server.opt.users_file.c_str());
    return false;
  }
  server.site.users_file = server.opt.users_file;
  // A removed officer's sessions end with the account, as do the logins.
  server.site.accounts_removed = [&server](const std::set<std::string>& removed) {
    const auto of_removed = [&](Session* s) {
      return removed.count(server.site.cookies.user_of(s->cookie())) != 0;
    };
    const std::set<Session*> live = server.sessions;
    for (Session* s : live)
      if (of_removed(s)) s->end("account removed", true);
    // Those kept for a page to come back to go too: their page would find no login.
    const std::list<Session*> kept = server.detached;
    for (Session* s : kept)
      if (of_removed(s)) s->end("account removed", false);
  };
  return true;
}

// The whole of the file `path`; false after saying which file it is and why it cannot be read.
bool read_whole(const std::string& path, const char* what, std::string* text) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  bool ok = fd >= 0;
  char buffer[4096];
  for (ssize_t got = 0; ok && (got = read(fd, buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    ok = got > 0;
    if (ok) text->append(buffer, static_cast<std::size_t>(got));
  }
  const int why = errno;
  sodium_memzero(buffer, sizeof buffer);
  if (fd >= 0) close(fd);
  if (!ok)
    std::fprintf(stderr, "quorvant-web: cannot read the %s %s: %s\n", what, path.c_str(),
                 std::strerror(why));
  return ok;
}

// What the file refused was expected to be, and what the TLS library said of it.
std::string tls_reason(const beast::error_code& ec, const char* expected) {
  const std::string said = ec.message();
  std::string reason = std::string("not ") + expected;
  if (!said.empty() && said != "asio.ssl error") reason += " (" + said + ")";
  return reason;
}

// The TLS context, when the server has a certificate; false after saying why it cannot be used.
// The files are read here, so that a message names the file and the reason.
bool set_up_tls(ServerState& server) {
  if (server.opt.tls_cert.empty()) return true;
  std::string cert, key;
  const bool read = read_whole(server.opt.tls_cert, "certificate", &cert) &&
                    read_whole(server.opt.tls_key, "key", &key);
  beast::error_code ec;
  const char* refused = nullptr;
  const char* expected = nullptr;
  if (read) {
    server.tls.emplace(ssl::context::tls_server);
    server.tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                                ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                                ssl::context::no_tlsv1_1,
                            ec);
    server.tls->use_certificate_chain(net::buffer(cert), ec);
    if (ec) {
      refused = "certificate";
      expected = "a PEM certificate chain";
    } else if (server.tls->use_private_key(net::buffer(key), ssl::context::pem, ec); ec) {
      refused = "key";
      expected = "a PEM private key of the certificate";
    }
  }
  sodium_memzero(key.data(), key.size());
  if (!read) return false;
  if (refused != nullptr) {
    std::fprintf(stderr, "quorvant-web: cannot use the %s %s: %s\n", refused,
                 (refused[0] == 'k' ? server.opt.tls_key : server.opt.tls_cert).c_str(),
                 tls_reason(ec, expected).c_str());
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

constexpr const char* kRuntimePrefix = "quorvant-web-";

// Removes the folders of sessions' reports that servers which ended without cleaning up (a
// crash, SIGKILL) left in `tmp`: named after their server's process, which is gone, or is this
// one, which has made none yet. A live server's folder stays.
void remove_stale_runtime_dirs(const std::string& tmp) {
  std::error_code ec;
  int removed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(tmp, ec)) {
    const std::string name = entry.path().filename().string();
    const std::string_view prefix = kRuntimePrefix;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string_view rest = std::string_view(name).substr(prefix.size());
    const std::size_t dash = rest.find('-');
    long long pid = 0;
    if (dash == std::string_view::npos || rest.size() - dash != 7 ||
        !platform::parse_number(rest.substr(0, dash), 1, INT32_MAX, pid))
      continue;
    struct stat st {};
    if (lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
      continue;
    const bool gone = kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
    if (!gone && pid != getpid()) continue;
    std::error_code rec;
    if (std::filesystem::remove_all(entry.path(), rec) > 0 && !rec) ++removed;
  }
  if (removed > 0)
    log_event("removed " + std::to_string(removed) +
              " folder(s) of reports that an ended server left in " + log_quoted(tmp));
}

// The folder under which each session's reports land, named after this process so that a later
// server can tell when it is left over; false after saying why there is none.
bool make_runtime_dir(ServerState& server) {
  const char* tmp = std::getenv("TMPDIR");
  const std::string folder = tmp && *tmp ? tmp : "/tmp";
  remove_stale_runtime_dirs(folder);
  std::string runtime =
      folder + "/" + kRuntimePrefix + std::to_string(static_cast<long>(getpid())) + "-XXXXXX";
  if (mkdtemp(runtime.data()) == nullptr) {
    std::perror("quorvant-web: cannot make a folder for the sessions' reports");
    return false;
  }
  server.runtime_dir = runtime;
  return true;
}

// The address to open, token included when there are no accounts and `token` is set.
std::string address_to_open(const ServerState& server, const tcp::acceptor& acceptor, bool token) {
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
  if (!server.site.accounts && !server.opt.token_source.empty())
    url += "?token=<the token in " + server.opt.token_source + ">";
  else if (!server.site.accounts && token)
    url += "?token=" + server.opt.token;
  return url;
}

rlim_t max_sessions_for(rlim_t limit) {
  const rlim_t besides = kFixedDescriptors + kLeastConnections;
  return limit > besides ? (limit - besides) / kDescriptorsPerSession : 0;
}

rlim_t descriptors_for(int max_sessions) {
  return kFixedDescriptors + kDescriptorsPerSession * static_cast<rlim_t>(max_sessions) +
         kLeastConnections;
}

}  // namespace

std::size_t open_file_room(int max_sessions, std::string* why) {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) != 0) r = {1024, 1024};
  if (r.rlim_cur < r.rlim_max) {
    rlimit raised = r;
    raised.rlim_cur = r.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) r = raised;
  }
  // select() is not used, so nothing caps the descriptors below the limit itself; one far
  // beyond what a server could use is taken as a million.
  const rlim_t limit = r.rlim_cur == RLIM_INFINITY ? rlim_t{1} << 20 : r.rlim_cur;
  const rlim_t needed = descriptors_for(max_sessions);
  if (limit < needed) {
    if (why)
      *why = "--max-sessions " + std::to_string(max_sessions) + " needs " + std::to_string(needed) +
             " open files and the limit is " + std::to_string(limit) +
             " (ulimit -n, or LimitNOFILE= of the service); " +
             std::to_string(max_sessions_for(limit)) + " sessions fit";
    return 0;
  }
  return static_cast<std::size_t>(limit - kFixedDescriptors -
                                  kDescriptorsPerSession * static_cast<rlim_t>(max_sessions));
}

int serve(const ServerOptions& options) {
  ServerState server;
  server.opt = options;
  server.site.accounts = !options.users_file.empty();
  server.site.token = options.token;
  server.site.max_sessions = options.max_sessions;
  server.site.cookies = Cookies(options.idle);
  server.site.tables_js = tables_js();
  if (!options.trust_proxy.empty()) {
    server.site.trusted_proxy = net::ip::make_address(options.trust_proxy);
    // Every client behind the proxy comes from its address: no share of it would do them all.
    server.connections.set_unlimited(address_group(*server.site.trusted_proxy));
  }
  // Two passwords hashed at once, eight waiting; past that a login is refused at once.
  HashPool hashing(2, 8,
                   [&server](std::function<void()> f) { net::post(server.ioc, std::move(f)); });
  server.site.hashing = &hashing;
  if (const char* p = std::getenv("QUORVANT_PRINTER"); p != nullptr && *p != '\0')
    server.printer = p;
  signal(SIGPIPE, SIG_IGN);

  if (!load_users(server) || !set_up_tls(server)) return 1;
  tcp::acceptor acceptor(server.ioc);
  net::steady_timer accept_pause(server.ioc);
  if (!listen_on(options, acceptor) || !make_runtime_dir(server)) return 1;

  std::string why;
  const std::size_t room = open_file_room(options.max_sessions, &why);
  if (room == 0) {
    log_event(why);
    return 1;
  }
  server.connections.set_capacity(room);

  net::signal_set children(server.ioc, SIGCHLD);
  watch_children(children, server.children);
  net::signal_set stop(server.ioc);
  for (const int sig : ending_signals()) {
    beast::error_code ec;
    stop.add(sig, ec);
  }
  stop.async_wait([&](beast::error_code ec, int sig) {
    if (ec) return;
    const char* name = sigabbrev_np(sig);
    log_event(std::string("stopping on SIG") + (name ? name : std::to_string(sig).c_str()) +
              ": ending every session");
    server.stopping = true;
    beast::error_code ignored;
    acceptor.close(ignored);
    accept_pause.cancel();
    const std::set<Session*> live = server.sessions;
    for (Session* s : live) s->end("server stopped", false);
    const std::list<Session*> kept = server.detached;
    for (Session* s : kept) s->end("server stopped", false);
    server.ioc.stop();
  });
  accept_next(acceptor, accept_pause, server);

  std::printf("%s\n", address_to_open(server, acceptor, true).c_str());
  std::fflush(stdout);
  // The journal's line, never with the token.
  log_event("listening on " + address_to_open(server, acceptor, false) + " (" +
            std::to_string(options.max_sessions) + " sessions, " + std::to_string(room) +
            " connections at most)");

  server.ioc.run();

  server.children.end_all();
  std::error_code ignored;
  std::filesystem::remove_all(server.runtime_dir, ignored);
  return 0;
}

}  // namespace qv::web
