// quorvant-web: the quorvant program served to a web browser, one program per browser tab.
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sodium.h>
#include <sys/stat.h>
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

// The package's system user, whom the service runs as.
constexpr const char* kServiceUser = "quorvant";

// Run as root, --add-user leaves the users file where the service can read it: the new file
// keeps the owner of the one it replaced, and a file made anew goes to the service's user
// when there is one. False after saying why the owner cannot be set.
bool give_users_file(const std::string& file, const struct stat* before) {
  if (geteuid() != 0) return true;
  uid_t uid = 0;
  gid_t gid = 0;
  if (before != nullptr) {
    uid = before->st_uid;
    gid = before->st_gid;
  } else if (const passwd* service = getpwnam(kServiceUser)) {
    uid = service->pw_uid;
    gid = service->pw_gid;
  } else {
    return true;
  }
  if (chown(file.c_str(), uid, gid) != 0) {
    std::fprintf(stderr, "quorvant-web: cannot give %s to its owner: %s\n", file.c_str(),
                 std::strerror(errno));
    return false;
  }
  if (before == nullptr)
    std::fprintf(stderr, "quorvant-web: %s belongs to %s, the service's user\n", file.c_str(),
                 kServiceUser);
  return true;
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
  struct stat before {};
  const bool existed = stat(file.c_str(), &before) == 0;
  std::string error;
  if (!qv::web::set_user_password(file, name, password, &error)) {
    std::fprintf(stderr, "quorvant-web: %s\n", error.c_str());
    return 1;
  }
  return give_users_file(file, existed ? &before : nullptr) ? 0 : 1;
}

bool valid_token(const std::string& token) {
  return token.size() >= 16 && token.size() <= 64 &&
         token.find_first_not_of(
             "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
             "0123456789_-") == std::string::npos;
}

// The token kept in `path`, one line readable by its owner only: read when the file is there,
// else made once, so that the address to open stays the same across restarts. False with the
// reason, the file named.
bool token_from_file(const std::string& path, std::string* token, std::string* error) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      struct stat st {};
      char text[80];
      const bool stated = fstat(fd, &st) == 0;
      const ssize_t got = stated && S_ISREG(st.st_mode) ? read(fd, text, sizeof text) : -1;
      const int why = errno;
      close(fd);
      if (!stated || !S_ISREG(st.st_mode) || got < 0) {
        *error = "cannot read the token file " + path + ": " +
                 (stated && !S_ISREG(st.st_mode) ? "not a regular file" : std::strerror(why));
        return false;
      }
      if ((st.st_mode & 077) != 0) {
        *error = "the token file " + path + " can be read by others: chmod 600 it";
        return false;
      }
      token->assign(text, static_cast<std::size_t>(got));
      if (!token->empty() && token->back() == '\n') token->pop_back();
      sodium_memzero(text, sizeof text);
      if (!valid_token(*token)) {
        *error = "the token file " + path +
                 " does not hold a token of 16 to 64 letters, digits, '_' or '-'";
        return false;
      }
      return true;
    }
    if (errno != ENOENT) break;
    // Made whole under a name of its own, then linked into place: a second server starting at
    // the same moment finds either no file or the whole token.
    const std::string made = qv::web::random_id() + "\n";
    const std::string draft = path + ".new-" + std::to_string(getpid());
    const int out = open(draft.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) break;
    const bool written =
        write(out, made.data(), made.size()) == static_cast<ssize_t>(made.size()) &&
        fsync(out) == 0;
    const int why = errno;
    close(out);
    const bool linked = written && link(draft.c_str(), path.c_str()) == 0;
    const int link_why = errno;
    unlink(draft.c_str());
    if (!written || (!linked && link_why != EEXIST)) {
      errno = written ? link_why : why;
      break;
    }
  }
  *error = "cannot make the token file " + path + ": " + std::strerror(errno);
  return false;
}

// An option's FILE given as credential:NAME: the file of that name among the credentials the
// service manager hands over. False with the reason when there is no such credential.
bool resolve_credential(std::string* value, const char* what, std::string* error) {
  constexpr std::string_view kPrefix = "credential:";
  if (value->rfind(kPrefix, 0) != 0) return true;
  const std::string name = value->substr(kPrefix.size());
  const char* folder = std::getenv("CREDENTIALS_DIRECTORY");
  if (name.empty() || name.find('/') != std::string::npos) {
    *error = "\"" + *value + "\" does not name a credential";
    return false;
  }
  if (folder == nullptr || *folder == '\0') {
    *error = "the " + std::string(what) + " is the credential " + name +
             ", but no credentials were handed over (CREDENTIALS_DIRECTORY is not set)";
    return false;
  }
  const std::string path = std::string(folder) + "/" + name;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || st.st_size == 0) {
    // The unit puts an empty one in place of a file that is not there.
    *error = "the credential " + name + " (the " + what +
             ") is empty or missing: the file it is loaded from is not there";
    return false;
  }
  *value = path;
  return true;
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
    if (o.users_file.rfind("credential:", 0) == 0)
      return usage_error("--add-user writes the users file itself: name its path");
    return add_user(o.add_user, o.users_file);
  }
  if (!resolve_credential(&o.users_file, "users file", &error) ||
      !resolve_credential(&o.tls_cert, "certificate", &error) ||
      !resolve_credential(&o.tls_key, "key", &error)) {
    std::fprintf(stderr, "quorvant-web: %s\n", error.c_str());
    return 1;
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
    if (!valid_token(o.token)) {
      std::fprintf(
          stderr,
          "quorvant-web: QUORVANT_WEB_TOKEN must be 16 to 64 letters, digits, '_' or '-'\n");
      return 1;
    }
    if (!o.token_file.empty()) o.token_source = "QUORVANT_WEB_TOKEN";
  } else if (!o.token_file.empty() && o.users_file.empty()) {
    if (!token_from_file(o.token_file, &o.token, &error)) {
      std::fprintf(stderr, "quorvant-web: %s\n", error.c_str());
      return 1;
    }
    o.token_source = o.token_file;
  } else {
    o.token = qv::web::random_id();
  }
  return qv::web::serve(o);
}
