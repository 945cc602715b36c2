// quorvant-web's options, each defined once: read, documented in --help and stored.
#include "web/options.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>
#include <cmath>
#include <string_view>

namespace qv::web {

namespace {

using Option = platform::Option<WebOptions>;

// Goes in front of the generated option list in web_help, so it ends with the "Options:" heading
// and a single line end: the first option follows directly.
constexpr const char* kHelpIntro =
    "Usage: quorvant-web [options]\n"
    "  or:  quorvant-web --add-user NAME --users FILE\n"
    "\n"
    "Serves the quorvant program to web browsers: each browser tab is a session of its own.\n"
    "The first line printed is the address to open, access token included (with --token-file,\n"
    "where the token is instead).\n"
    "\n"
    "Options:\n";

// Facts here are repeated from main and have to change with it: the 16 to 64 characters are
// valid_token's bounds, and too many sessions for the open files leaves through usage_error like a
// bad command line, not with the plain 1 of other start failures.
constexpr const char* kHelpEnd =
    "A FILE of --users, --tls-cert or --tls-key given as credential:NAME is the credential NAME\n"
    "that the service manager hands over (systemd's LoadCredential=), so that the file itself\n"
    "may be root's alone.\n"
    "\n"
    "Environment:\n"
    "  QUORVANT_WEB_TOKEN  the access token instead of a random one (16 to 64 letters, digits,\n"
    "                      '_' or '-')\n"
    "  QUORVANT_PRINTER    where every session's reports go instead of to the browser\n"
    "  CREDENTIALS_DIRECTORY\n"
    "                      the folder of the credentials that credential:NAME names\n"
    "\n"
    "Signals:\n"
    "  SIGTERM, SIGINT     end every session and stop; so do SIGHUP, SIGQUIT and every\n"
    "                      other signal whose default is to end a program\n"
    "\n"
    "Exit status:\n"
    "  0 after SIGTERM, SIGINT or another signal that ends it, 1 when it cannot serve,\n"
    "  2 for a bad command line or more sessions than open files allow.\n";

// The width of the help text's option column.
constexpr std::size_t kOptionColumn = 23;

bool store_listen(WebOptions& o, const platform::OptionSpec& definition, const std::string& s,
                  std::string& why) {
  // The last colon parts host from port, since an IPv6 host has colons of its own: "[::1]:8080"
  // splits into "[::1]" and "8080".
  const std::size_t colon = s.rfind(':');
  long long port = 0;
  // Port 0 asks the system for a free one, which the first line printed then names.
  if (colon == std::string::npos || colon == 0 ||
      s.find_first_of(" \t\r\n\v\f") != std::string::npos ||
      !platform::parse_number(std::string_view(s).substr(colon + 1), 0, 65535, port)) {
    // The message is built from the table's placeholder, giving "needs ADDR:PORT", so it follows
    // the help text if that changes.
    why = std::string("needs ") + definition.placeholder;
    return false;
  }
  std::string host = s.substr(0, colon);
  // The brackets only shield an IPv6 host's colons on the command line. They go here because main
  // compares the bare address, "::1", when it decides whether plain HTTP is allowed.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  // Both fields are set only after every check has passed, so a refused value leaves the options
  // as they were.
  o.address = host;
  o.port = static_cast<unsigned short>(port);
  return true;
}

// Checks the number alone. Whether the open-file limit has room for that many sessions is asked
// later, by main through open_file_room.
bool store_max_sessions(WebOptions& o, const platform::OptionSpec&, const std::string& s,
                        std::string& why) {
  long long n = 0;
  if (platform::parse_number(s, 1, 10000, n)) {
    o.max_sessions = static_cast<int>(n);
    return true;
  }
  why = "needs a number from 1 to 10000";
  return false;
}

// Minutes as a plain decimal number ("30", "0.5"), read the same under every locale.
bool store_idle_minutes(WebOptions& o, const platform::OptionSpec&, const std::string& s,
                        std::string& why) {
  double v = 0;
  // from_chars by itself would also take "inf", "nan", "1e3" and a minus sign; allowing only
  // digits and points rules these out.
  const bool plain = !s.empty() && s.find_first_not_of("0123456789.") == std::string::npos;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The end check refuses text left over after the number: "1.2.3" parses as 1.2 and stops at the
  // second point. A lone "." passes the character test but fails in from_chars.
  if (!plain || ec != std::errc() || end != s.data() + s.size() || !(v >= 0.01 && v <= 24 * 60)) {
    why = "needs a number from 0.01 to 1440";
    return false;
  }
  // Rounded, not cut off, as a decimal fraction is seldom exact in binary. 0.5 becomes 30000 ms,
  // and the least value, 0.01, becomes 600 ms.
  o.idle = std::chrono::milliseconds(std::llround(v * 60000));
  return true;
}

// An IPv4 or IPv6 address, as the proxy connects from.
bool store_trust_proxy(WebOptions& o, const platform::OptionSpec&, const std::string& s,
                       std::string& why) {
  // Sized for the longer IPv6 form, so either inet_pton call fits. The bytes are discarded: the
  // calls only test the text, and a host name, a port or brackets make both fail.
  unsigned char bytes[sizeof(in6_addr)];
  if (inet_pton(AF_INET, s.c_str(), bytes) != 1 && inet_pton(AF_INET6, s.c_str(), bytes) != 1) {
    why = "needs the proxy's IP address";
    return false;
  }
  o.trust_proxy = s;
  return true;
}

// In the order --help lists them.
constexpr Option kOptions[] = {
    {{"listen", 0, "ADDR:PORT", "where to listen (default 127.0.0.1:8080)"}, store_listen},
    {{"dir", 0, "DIR", "the folder with QUORVANT.SCN and QUORVANT.CFG (default: current)"},
     Option::text<&WebOptions::folder>},
    {{"tls-cert", 0, "FILE", "certificate chain (PEM) for HTTPS"},
     Option::text<&WebOptions::tls_cert>},
    {{"tls-key", 0, "FILE", "its private key (PEM)"}, Option::text<&WebOptions::tls_key>},
    {{"insecure-http", 0, nullptr, "allow plain HTTP on an address other than loopback"},
     Option::flag<&WebOptions::insecure_http>},
    {{"max-sessions", 0, "N", "sessions at once (default 16); one address holds at most half"},
     store_max_sessions},
    {{"idle-minutes", 0, "M",
      "end a session and its login after M minutes without a key\n"
      "(default 30; a fraction too, 0.5 is half a minute)"},
     store_idle_minutes},
    {{"users", 0, "FILE", "officer accounts instead of the token"},
     Option::text<&WebOptions::users_file>},
    {{"add-user", 0, "NAME", "add NAME to the --users FILE, or set a new password; asks for it"},
     Option::text<&WebOptions::add_user>},
    // Secrets kept apart from the journal and handed over by the service manager.
    {{"token-file", 0, "FILE",
      "keep the access token in FILE, made there once (mode 0600); the address\n"
      "printed names FILE instead of the token"},
     Option::text<&WebOptions::token_file>},
    {{"trust-proxy", 0, "ADDR",
      "a reverse proxy at ADDR names the client in X-Forwarded-For\n"
      "(the last address it adds) and the scheme in X-Forwarded-Proto"},
     store_trust_proxy},
};
// Evaluated while compiling, which is why the table is constexpr: an entry list that
// options_complete rejects stops the build.
static_assert(platform::options_complete<WebOptions>(kOptions));

}  // namespace

// The span views a table of static storage, so it stays valid for the whole run. Main passes it
// both to parsing and to storing, and web_help lists from it, so a new entry reaches all three.
std::span<const Option> web_options() {
  return kOptions;
}

const std::string& web_help() {
  // Put together on the first call and kept, so the returned reference stays good and a start
  // without --help never builds it.
  static const std::string text =
      kHelpIntro + platform::option_help(web_options(), kOptionColumn) + kHelpEnd;
  return text;
}

}  // namespace qv::web
