// quorvant-web: the quorvant program served to a web browser, one program per browser tab.
#include <limits.h>
#include <sodium.h>
#include <termios.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include "platform/command_line.h"
#include "web/auth.h"
#include "web/server.h"

namespace {

constexpr const char* kHelp =
    "Usage: quorvant-web [options]\n"
    "  or:  quorvant-web --add-user NAME --users FILE\n"
    "\n"
    "Serves the quorvant program to web browsers: each browser tab is a session of its own.\n"
    "The first line printed is the address to open, access token included.\n"
    "\n"
    "  --listen ADDR:PORT     where to listen (default 127.0.0.1:8080)\n"
    "  --dir DIR              the folder with QUORVANT.SCN and QUORVANT.CFG (default: current)\n"
    "  --tls-cert FILE        certificate chain (PEM) for HTTPS\n"
    "  --tls-key FILE         its private key (PEM)\n"
    "  --insecure-http        allow plain HTTP on an address other than loopback\n"
    "  --max-sessions N       sessions at once (default 16); one address holds at most half\n"
    "  --idle-minutes M       end a session and its login after M minutes without a key\n"
    "                         (default 30; a fraction too, 0.5 is half a minute)\n"
    "  --users FILE           officer accounts instead of the token\n"
    "  --add-user NAME        add NAME to the --users FILE, or set a new password; asks for it\n"
    "  -h, --help             show this text\n"
    "  --version              show the version\n"
    "\n"
    "Environment:\n"
    "  QUORVANT_WEB_TOKEN  the access token instead of a random one (16 to 64 letters, digits,\n"
    "                      '_' or '-')\n"
    "  QUORVANT_PRINTER    where every session's reports go instead of to the browser\n"
    "\n"
    "Exit status: 0 after SIGTERM or SIGINT, 1 when it cannot serve, 2 for a bad command line.\n";

bool parse_count(const char* s, int low, int high, int* out) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(s, &end, 10);
  if (errno != 0 || end == s || *end != '\0' || v < low || v > high) return false;
  *out = static_cast<int>(v);
  return true;
}

// Minutes as a plain decimal number ("30", "0.5"), read the same under every locale.
bool parse_minutes(const std::string& s, std::chrono::milliseconds* out) {
  if (s.empty() || s.find_first_not_of("0123456789.") != std::string::npos) return false;
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || !(v >= 0.01 && v <= 24 * 60)) return false;
  *out = std::chrono::milliseconds(std::llround(v * 60000));
  return true;
}

bool parse_listen(const std::string& s, qv::web::ServerOptions* o) {
  const std::size_t colon = s.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  int port = 0;
  if (!parse_count(s.c_str() + colon + 1, 0, 65535, &port)) return false;
  std::string host = s.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  o->address = host;
  o->port = static_cast<unsigned short>(port);
  return true;
}

bool is_loopback(const std::string& address) {
  return address == "::1" || address.rfind("127.", 0) == 0 || address == "localhost";
}

// Reads one line from the terminal without echo, or from standard input as it is.
bool read_secret(const char* prompt, std::string* out) {
  const bool tty = isatty(STDIN_FILENO);
  termios saved{};
  if (tty) {
    std::fprintf(stderr, "%s", prompt);
    tcgetattr(STDIN_FILENO, &saved);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  const bool ok = static_cast<bool>(std::getline(std::cin, *out));
  if (tty) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    std::fprintf(stderr, "\n");
  }
  return ok;
}

int add_user(const std::string& name, const std::string& file) {
  std::string password, again;
  if (!read_secret("Password: ", &password)) {
    std::fprintf(stderr, "quorvant-web: no password given\n");
    return 1;
  }
  if (isatty(STDIN_FILENO) && (!read_secret("Again: ", &again) || again != password)) {
    std::fprintf(stderr, "quorvant-web: the passwords differ\n");
    return 1;
  }
  if (password.size() < 8) {
    std::fprintf(stderr, "quorvant-web: a password needs at least 8 characters\n");
    return 1;
  }
  std::string error;
  if (!qv::web::set_user_password(file, name, password, &error)) {
    std::fprintf(stderr, "quorvant-web: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

constexpr const char* kProgram = "quorvant-web";

constexpr qv::platform::OptionSpec kOptions[] = {
    {"listen", 0, true},         {"dir", 0, true},
    {"tls-cert", 0, true},       {"tls-key", 0, true},
    {"insecure-http", 0, false}, {"max-sessions", 0, true},
    {"idle-minutes", 0, true},   {"users", 0, true},
    {"add-user", 0, true},
};

int usage_error(const std::string& what) {
  return qv::platform::command_line_error(kProgram, what);
}

}  // namespace

int main(int argc, char** argv) {
  qv::platform::CommandLine line;
  std::string error;
  if (!qv::platform::parse_command_line(argc, argv, kOptions, line, error))
    return usage_error(error);
  if (line.help) return qv::platform::print_text(kProgram, kHelp);
  if (line.version) return qv::platform::print_text(kProgram, qv::platform::version_text(kProgram));
  if (!line.operands.empty()) return usage_error("unexpected argument '" + line.operands[0] + "'");
  if (sodium_init() < 0) {
    std::fprintf(stderr, "quorvant-web: the cryptography library cannot start\n");
    return 1;
  }
  qv::web::ServerOptions o;
  std::string add_user_name;
  bool insecure_http = false;
  for (const qv::platform::GivenOption& given : line.options) {
    const std::string& a = given.name;
    const std::string& v = given.value;
    if (a == "--listen") {
      if (!parse_listen(v, &o)) return usage_error("--listen needs ADDR:PORT");
    } else if (a == "--dir") {
      o.folder = v;
    } else if (a == "--tls-cert") {
      o.tls_cert = v;
    } else if (a == "--tls-key") {
      o.tls_key = v;
    } else if (a == "--insecure-http") {
      insecure_http = true;
    } else if (a == "--max-sessions") {
      if (!parse_count(v.c_str(), 1, 10000, &o.max_sessions))
        return usage_error("--max-sessions needs a number from 1 to 10000");
    } else if (a == "--idle-minutes") {
      if (!parse_minutes(v, &o.idle))
        return usage_error("--idle-minutes needs a number from 0.01 to 1440");
    } else if (a == "--users") {
      o.users_file = v;
    } else if (a == "--add-user") {
      add_user_name = v;
    }
  }
  if (!add_user_name.empty()) {
    if (o.users_file.empty()) return usage_error("--add-user needs --users FILE");
    return add_user(add_user_name, o.users_file);
  }
  if (o.tls_cert.empty() != o.tls_key.empty())
    return usage_error("--tls-cert and --tls-key go together");
  if (!is_loopback(o.address) && o.tls_cert.empty()) {
    if (!insecure_http)
      return usage_error("listening on " + o.address +
                         " needs --tls-cert and --tls-key, or --insecure-http");
    std::fprintf(stderr,
                 "quorvant-web: WARNING: plain HTTP on %s: tokens, passwords and loans cross the "
                 "network unencrypted\n",
                 o.address.c_str());
  }
  if (o.address == "localhost") o.address = "127.0.0.1";

  std::error_code ec;
  const std::filesystem::path folder =
      std::filesystem::absolute(o.folder.empty() ? std::string(".") : o.folder, ec);
  if (ec || !std::filesystem::is_directory(folder, ec)) {
    std::fprintf(stderr, "quorvant-web: %s is not a folder\n", o.folder.c_str());
    return 1;
  }
  o.folder = folder.lexically_normal().string();
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  o.program = (self.parent_path() / "quorvant").string();
  if (ec || access(o.program.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "quorvant-web: the quorvant program is not beside this one (%s)\n",
                 o.program.c_str());
    return 1;
  }
  if (const char* t = std::getenv("QUORVANT_WEB_TOKEN"); t != nullptr && *t != '\0') {
    o.token = t;
    if (o.token.size() < 16 || o.token.size() > 64 ||
        o.token.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                  "0123456789_-") != std::string::npos) {
      std::fprintf(
          stderr,
          "quorvant-web: QUORVANT_WEB_TOKEN must be 16 to 64 letters, digits, '_' or '-'\n");
      return 1;
    }
  } else {
    o.token = qv::web::random_id();
  }
  return qv::web::serve(o);
}
