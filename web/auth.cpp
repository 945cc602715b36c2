// Random ids, the constant-time comparison, the accounts file, the login throttle and cookies.
#include "web/auth.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/safe_file.h"

namespace qv::web {

std::string random_id() {
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  char hex[33];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return std::string(hex, 32);
}

bool is_random_id(std::string_view s) {
  return s.size() == 32 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

bool same_secret(std::string_view a, std::string_view b) {
  // Hashing first gives equal lengths, so neither the length nor the contents leak by time.
  unsigned char ha[crypto_generichash_BYTES], hb[crypto_generichash_BYTES];
  crypto_generichash(ha, sizeof ha, reinterpret_cast<const unsigned char*>(a.data()), a.size(),
                     nullptr, 0);
  crypto_generichash(hb, sizeof hb, reinterpret_cast<const unsigned char*>(b.data()), b.size(),
                     nullptr, 0);
  return sodium_memcmp(ha, hb, sizeof ha) == 0;
}

bool valid_user_name(std::string_view name) {
  return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
}

namespace {

bool read_lines(const std::string& path, std::vector<std::string>* lines, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    if (error) *error = path + ": " + std::strerror(errno);
    return false;
  }
  std::string line;
  while (std::getline(in, line)) lines->push_back(line);
  return true;
}

}  // namespace

bool Users::load(const std::string& path, std::string* error) {
  std::vector<std::string> lines;
  if (!read_lines(path, &lines, error)) return false;
  hashes_.clear();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.empty() || line[0] == '#') continue;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos || !valid_user_name(line.substr(0, colon)) ||
        line.size() - colon - 1 >= crypto_pwhash_STRBYTES) {
      if (error) *error = path + ":" + std::to_string(i + 1) + ": not a name:hash line";
      return false;
    }
    hashes_[line.substr(0, colon)] = line.substr(colon + 1);
  }
  return true;
}

bool Users::verify(const std::string& name, const std::string& password) const {
  const auto it = hashes_.find(name);
  if (it == hashes_.end()) {
    // Spend the time a real check takes, so that a missing name does not show by its speed.
    char dummy[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(dummy, password.data(), password.size(),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
      return false;
    }
    return false;
  }
  return crypto_pwhash_str_verify(it->second.c_str(), password.data(), password.size()) == 0;
}

bool set_user_password(const std::string& path, const std::string& name,
                       const std::string& password, std::string* error) {
  if (!valid_user_name(name)) {
    if (error) *error = "a name is 1 to 64 letters, digits, '.', '_' or '-'";
    return false;
  }
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    if (error) *error = "out of memory while hashing the password";
    return false;
  }
  std::vector<std::string> lines;
  if (access(path.c_str(), F_OK) == 0 && !read_lines(path, &lines, error)) return false;
  std::string out;
  bool replaced = false;
  for (const std::string& line : lines) {
    if (line.rfind(name + ":", 0) == 0) {
      out += name + ":" + hash + "\n";
      replaced = true;
    } else {
      out += line + "\n";
    }
  }
  if (!replaced) out += name + ":" + hash + "\n";
  // Written beside its place and moved there whole, readable by its owner only.
  return platform::write_file_safely(path, out, {.create_mode = 0600}, error);
}

Clock::duration LoginThrottle::wait_for(const std::string& address, Clock::time_point now) const {
  const auto it = entries_.find(address);
  if (it == entries_.end() || it->second.next_try <= now) return Clock::duration::zero();
  return it->second.next_try - now;
}

void LoginThrottle::failed(const std::string& address, Clock::time_point now) {
  // Addresses whose wait is long over are forgotten, so that many of them cannot fill memory.
  if (entries_.size() > 10000)
    std::erase_if(entries_, [&](const auto& kv) {
      return kv.second.next_try + std::chrono::minutes(10) < now;
    });
  Entry& e = entries_[address];
  e.failures = std::min(e.failures + 1, 16);
  const auto wait = std::min<Clock::duration>(std::chrono::milliseconds(250L << (e.failures - 1)),
                                              std::chrono::minutes(1));
  e.next_try = now + wait;
}

std::string Cookies::issue(Clock::time_point now, const std::string& user) {
  expire(now);
  std::string id = random_id();
  logins_[id] = Login{now, user};
  return id;
}

bool Cookies::use(const std::string& id, Clock::time_point now) {
  const auto it = logins_.find(id);
  if (it == logins_.end()) return false;
  if (now - it->second.last_used > idle_) {
    logins_.erase(it);
    return false;
  }
  it->second.last_used = now;
  return true;
}

void Cookies::expire(Clock::time_point now) {
  std::erase_if(logins_, [&](const auto& kv) { return now - kv.second.last_used > idle_; });
}

std::string Cookies::user_of(const std::string& id) const {
  const auto it = logins_.find(id);
  return it == logins_.end() ? std::string() : it->second.user;
}

}  // namespace qv::web
