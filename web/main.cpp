// quorvant-web: the quorvant program served to a web browser, one program per browser tab.
#include <limits.h>
#include <sodium.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include "platform/command_line.h"
#include "web/auth.h"
#include "web/options.h"
#include "web/server.h"

namespace {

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
  // A line piped from a file written on Windows ends in CR LF; the CR is not the password's.
  if (ok && !out->empty() && out->back() == '\r') out->pop_back();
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

int usage_error(const std::string& what) {
  return qv::platform::command_line_error(kProgram, what);
}

}  // namespace

int main(int argc, char** argv) {
  qv::platform::CommandLine line;
  std::string error;
  if (!qv::platform::parse_command_line(argc, argv, qv::web::web_options(), line, error))
    return usage_error(error);
  if (line.help) return qv::platform::print_text(kProgram, qv::web::web_help());
  if (line.version) return qv::platform::print_text(kProgram, qv::platform::version_text(kProgram));
  if (!line.operands.empty()) return usage_error("unexpected argument '" + line.operands[0] + "'");
  if (sodium_init() < 0) {
    std::fprintf(stderr, "quorvant-web: the cryptography library cannot start\n");
    return 1;
  }
  qv::web::WebOptions o;
  if (!qv::platform::store_options(qv::web::web_options(), line, o, error))
    return usage_error(error);
  if (!o.add_user.empty()) {
    if (o.users_file.empty()) return usage_error("--add-user needs --users FILE");
    return add_user(o.add_user, o.users_file);
  }
  if (o.tls_cert.empty() != o.tls_key.empty())
    return usage_error("--tls-cert and --tls-key go together");
  if (!is_loopback(o.address) && o.tls_cert.empty()) {
    if (!o.insecure_http)
      return usage_error("listening on " + o.address +
                         " needs --tls-cert and --tls-key, or --insecure-http");
    std::fprintf(stderr,
                 "quorvant-web: WARNING: plain HTTP on %s: tokens, passwords and loans cross the "
                 "network unencrypted\n",
                 o.address.c_str());
  }
  if (o.address == "localhost") o.address = "127.0.0.1";
  if (std::string why; qv::web::open_file_room(o.max_sessions, &why) == 0) return usage_error(why);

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
