// Secrets of the web server: random ids, the access token, officer accounts and login cookies.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace qv::web {

using Clock = std::chrono::steady_clock;

// 32 lower-case hex digits from the system's secure random source.
std::string random_id();
// True when `s` has the form random_id() gives.
bool is_random_id(std::string_view s);
// Compares two secrets in time that does not depend on where they differ.
bool same_secret(std::string_view a, std::string_view b);

// Whether `password` matches `hash`; without a hash it spends the time a real check takes and is
// false, so that an unknown name does not show by its speed. Safe on any thread.
bool check_password(const std::optional<std::string>& hash, const std::string& password);

// Officer accounts: one "name:hash" line each, the hash as crypto_pwhash_str writes it.
class Users {
 public:
  // False with a reason, the accounts kept as they were, when the file cannot be read, may be
  // written by its group or anyone, or holds a malformed line.
  bool load(const std::string& path, std::string* error);
  // True when the file at `path` is not the one last loaded or refused (device, inode, size or
  // time of change differ), so that a change is read once, and a refusal logged once.
  bool changed(const std::string& path) const;
  bool verify(const std::string& name, const std::string& password) const {
    return check_password(hash_of(name), password);
  }
  // A copy of the account's hash, for a check on another thread; nothing for an unknown name.
  std::optional<std::string> hash_of(const std::string& name) const;
  bool empty() const { return hashes_.empty(); }
  std::set<std::string> names() const;

 private:
  struct Stamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long changed_ns = 0;
    bool operator==(const Stamp&) const = default;
  };
  static Stamp stamp_of(const std::string& path);
  std::map<std::string, std::string> hashes_;
  Stamp seen_;  // of the file last loaded or refused
};

// True for names an account may have: 1 to 64 letters, digits, '.', '_' or '-'.
bool valid_user_name(std::string_view name);
// Adds or replaces NAME in the users file with a hash of `password`. False with a reason.
bool set_user_password(const std::string& path, const std::string& name,
                       const std::string& password, std::string* error);

// Failed logins by key (an address, an account): each failure doubles the wait, from 250 ms up
// to a minute, and a failed login's answer is held that long; a success forgets them. At most
// `capacity` keys are kept, the one that failed least recently forgotten first, each step in
// constant time, so that a flood of addresses can neither fill memory nor slow the server.
class LoginThrottle {
 public:
  explicit LoginThrottle(std::size_t capacity = 4096) : capacity_(capacity) {}
  // How long the wait of `key` still runs; zero when it has none.
  Clock::duration wait_for(const std::string& key, Clock::time_point now) const;
  // Counts a failure; the wait it starts.
  Clock::duration failed(const std::string& key, Clock::time_point now);
  void succeeded(const std::string& key);
  std::size_t size() const { return index_.size(); }

 private:
  struct Entry {
    std::string key;
    int failures = 0;
    Clock::time_point next_try;
  };
  std::size_t capacity_;
  std::list<Entry> recent_;  // the latest failure first
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

// A few threads that check passwords, so that the seconds of many Argon2id hashes never hold up
// the I/O thread and the keys of every session on it.
class HashPool {
 public:
  // `post` hands a finished check's answer back to the I/O thread.
  HashPool(int threads, std::size_t queue, std::function<void(std::function<void()>)> post);
  // Drops the checks that wait and waits for those that run.
  ~HashPool();
  HashPool(const HashPool&) = delete;
  HashPool& operator=(const HashPool&) = delete;
  // Queues `check`, and later `done` with its result through `post`; false, nothing queued, when
  // `queue` checks already wait.
  bool submit(std::function<bool()> check, std::function<void(bool)> done);

 private:
  struct Job {
    std::function<bool()> check;
    std::function<void(bool)> done;
  };
  void work();
  std::size_t queue_;
  std::function<void(std::function<void()>)> post_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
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
  // Ends every login of the account `user`.
  void withdraw(const std::string& user);

 private:
  struct Login {
    Clock::time_point last_used;
    std::string user;
  };
  Clock::duration idle_;
  std::map<std::string, Login> logins_;
};

}  // namespace qv::web
