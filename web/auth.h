// Secrets of the web server: random ids, the access token, officer accounts and login cookies.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>

namespace qv::web {

using Clock = std::chrono::steady_clock;

// 32 lower-case hex digits from the system's secure random source.
std::string random_id();
// True when `s` has the form random_id() gives.
bool is_random_id(std::string_view s);
// Compares two secrets in time that does not depend on where they differ.
bool same_secret(std::string_view a, std::string_view b);

// Officer accounts: one "name:hash" line each, the hash as crypto_pwhash_str writes it.
class Users {
 public:
  // False with a reason when the file cannot be read or holds a malformed line.
  bool load(const std::string& path, std::string* error);
  bool verify(const std::string& name, const std::string& password) const;
  bool empty() const { return hashes_.empty(); }

 private:
  std::map<std::string, std::string> hashes_;
};

// True for names an account may have: 1 to 64 letters, digits, '.', '_' or '-'.
bool valid_user_name(std::string_view name);
// Adds or replaces NAME in the users file with a hash of `password`. False with a reason.
bool set_user_password(const std::string& path, const std::string& name,
                       const std::string& password, std::string* error);

// Failed logins per address: each failure doubles the wait before the next try, up to a
// minute; a success forgets them.
class LoginThrottle {
 public:
  // How long `address` must still wait; zero when it may try now.
  Clock::duration wait_for(const std::string& address, Clock::time_point now) const;
  void failed(const std::string& address, Clock::time_point now);
  void succeeded(const std::string& address) { entries_.erase(address); }

 private:
  struct Entry {
    int failures = 0;
    Clock::time_point next_try;
  };
  std::map<std::string, Entry> entries_;
};

// Login cookies: random ids that end after `idle` without use.
class Cookies {
 public:
  explicit Cookies(Clock::duration idle) : idle_(idle) {}
  // A new cookie for the account `user`, or for the access token when `user` is empty.
  std::string issue(Clock::time_point now, const std::string& user = "");
  // True, and the cookie's idle time starts afresh, when `id` is a live cookie.
  bool use(const std::string& id, Clock::time_point now);
  void expire(Clock::time_point now);
  // The account the cookie was issued for; empty for the token or an unknown cookie.
  std::string user_of(const std::string& id) const;

 private:
  struct Login {
    Clock::time_point last_used;
    std::string user;
  };
  Clock::duration idle_;
  std::map<std::string, Login> logins_;
};

}  // namespace qv::web
