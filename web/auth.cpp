// Random ids, the constant-time comparison, the accounts file, the login throttle, the threads
// that check passwords, and cookies.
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

// Draws 16 random bytes and writes each as two hex digits, which gives the 32 characters that
// is_random_id() accepts.
std::string random_id() {
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  // One place more than the 32 digits, for the terminating null sodium_bin2hex writes; the
  // returned string leaves it out.
  char hex[33];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return std::string(hex, 32);
}

// Checks the form only, not that the id was ever issued. Upper-case hex is refused, since
// random_id() never writes it.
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
  // sodium_memcmp goes through all the bytes whatever they hold, where memcmp may stop at the
  // first difference.
  return sodium_memcmp(ha, hb, sizeof ha) == 0;
}

// The permitted characters leave out ':', '#' and line breaks, so a name can neither split its
// "name:hash" line nor turn it into one load() skips as a comment.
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

// A file that cannot be examined gives the default stamp, so two looks at a missing file compare
// equal. The time is joined into one count of nanoseconds: 2 s and 5 ns become 2000000005.
Users::Stamp Users::stamp_of(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return Stamp{};
  return Stamp{true, st.st_dev, st.st_ino, st.st_size,
               static_cast<long long>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec};
}

bool Users::changed(const std::string& path) const {
  return !(stamp_of(path) == seen_);
}

bool Users::load(const std::string& path, std::string* error) {
  // The checks and the read are of one open file, so that it cannot be swapped in between.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    if (error) *error = path + ": " + std::strerror(errno);
    if (fd >= 0) close(fd);
    // With no usable descriptor the stamp is taken by path, so that changed() stays false until
    // the file appears or is altered.
    seen_ = stamp_of(path);
    return false;
  }
  // Recorded before the checks below, so that a file they refuse counts as seen too and is not
  // read again until it changes.
  seen_ = Stamp{true, st.st_dev, st.st_ino, st.st_size,
                static_cast<long long>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec};
  std::string text;
  const bool regular = S_ISREG(st.st_mode);
  // Mode 0644 passes, since others may only read; 0664 is refused for its group write bit.
  if (regular && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0) {
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    // The reason is taken before close(), which may change errno.
    if (n < 0 && error) *error = path + ": " + std::strerror(errno);
    close(fd);
    if (n < 0) return false;
  } else {
    close(fd);
    if (error)
      *error = !regular ? path + ": not a file"
                        : path +
                              ": others than its owner may change it; make it its owner's "
                              "alone (chmod 600 " +
                              path + ")";
    return false;
  }
  // Filled apart from hashes_ and moved there only once every line has passed, so a bad line
  // leaves the earlier accounts in force.
  std::map<std::string, std::string> hashes;
  std::istringstream in(text);
  std::string line;
  // Skipped lines are counted too, so the number in the error is the line's place in the file.
  for (std::size_t number = 1; std::getline(in, line); ++number) {
    if (line.empty() || line[0] == '#') continue;
    const std::size_t colon = line.find(':');
    // What follows the colon must be shorter than crypto_pwhash_STRBYTES, which includes the
    // terminating null. For "bob:abc" the colon is at 3 and the length 7, leaving 7 - 3 - 1 = 3
    // characters.
    if (colon == std::string::npos || !valid_user_name(line.substr(0, colon)) ||
        line.size() - colon - 1 >= crypto_pwhash_STRBYTES) {
      if (error) *error = path + ":" + std::to_string(number) + ": not a name:hash line";
      return false;
    }
    // When a name occurs twice, its last line wins.
    hashes[line.substr(0, colon)] = line.substr(colon + 1);
  }
  hashes_ = std::move(hashes);
  return true;
}

std::optional<std::string> Users::hash_of(const std::string& name) const {
  const auto it = hashes_.find(name);
  if (it == hashes_.end()) return std::nullopt;
  return it->second;
}

std::set<std::string> Users::names() const {
  std::set<std::string> out;
  for (const auto& [name, hash] : hashes_) out.insert(name);
  return out;
}

bool check_password(const std::optional<std::string>& hash, const std::string& password) {
  if (!hash) {
    // The result is thrown away; only the work counts. The cost limits are those
    // set_user_password() uses, so the time resembles that of checking a hash it made. Changing
    // them in one place calls for the same change in the other.
    char dummy[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(dummy, password.data(), password.size(),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
      return false;
    }
    return false;
  }
  return crypto_pwhash_str_verify(hash->c_str(), password.data(), password.size()) == 0;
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
  // A missing file is a first account and starts from no lines; one that exists but cannot be read
  // stops here, before its accounts could be overwritten.
  if (access(path.c_str(), F_OK) == 0 && !read_lines(path, &lines, error)) return false;
  std::string out;
  bool replaced = false;
  for (const std::string& line : lines) {
    // Searching back from position 0 tests the start of the line only, and the colon keeps "bob"
    // from matching "bobby:...". Other lines, comments included, are carried over as they are.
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

// Only looks: an unknown key gets no entry, and a wait that has run out leaves its failure count
// in place for failed().
Clock::duration LoginThrottle::wait_for(const std::string& key, Clock::time_point now) const {
  const auto it = index_.find(key);
  if (it == index_.end() || it->second->next_try <= now) return Clock::duration::zero();
  return it->second->next_try - now;
}

Clock::duration LoginThrottle::failed(const std::string& key, Clock::time_point now) {
  auto it = index_.find(key);
  if (it != index_.end()) {
    // Splicing moves the entry to the front without invalidating the iterator index_ holds for it.
    recent_.splice(recent_.begin(), recent_, it->second);
  } else {
    if (index_.size() >= capacity_ && !recent_.empty()) {
      // The index goes first, because the key it is erased by lives in the list entry removed
      // next.
      index_.erase(recent_.back().key);
      recent_.pop_back();
    }
    recent_.push_front(Entry{key, 0, now});
    it = index_.emplace(key, recent_.begin()).first;
  }
  Entry& e = *it->second;
  // Failures long past are forgiven: the count starts again ten minutes after a wait ended.
  if (e.failures > 0 && e.next_try + std::chrono::minutes(10) < now) e.failures = 0;
  // Failure 1 waits 250 ms, failure 2 500 ms, failure 8 32 s; failure 9 would give 64 s and is cut
  // to a minute. Stopping the count at 16 keeps the shift at 15 or less, so it cannot overflow.
  e.failures = std::min(e.failures + 1, 16);
  const auto wait = std::min<Clock::duration>(std::chrono::milliseconds(250L << (e.failures - 1)),
                                              std::chrono::minutes(1));
  e.next_try = now + wait;
  return wait;
}

void LoginThrottle::succeeded(const std::string& key) {
  const auto it = index_.find(key);
  if (it == index_.end()) return;
  recent_.erase(it->second);
  index_.erase(it);
}

HashPool::HashPool(int threads, std::size_t queue, std::function<void(std::function<void()>)> post)
    : queue_(queue), post_(std::move(post)) {
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

// Jobs still queued are dropped without their `done` being called. A check already running
// finishes and still calls post_, which must therefore stay usable until the joins return.
HashPool::~HashPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    jobs_.clear();
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

bool HashPool::submit(std::function<bool()> check, std::function<void(bool)> done) {
  {
    std::lock_guard lock(mutex_);
    // Only waiting jobs count towards the limit; those a thread has taken are no longer in jobs_.
    if (stopping_ || jobs_.size() >= queue_) return false;
    jobs_.push_back(Job{std::move(check), std::move(done)});
  }
  wake_.notify_one();
  return true;
}

void HashPool::work() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // Stopping is tested before a job is taken, so no thread starts another check once the
      // destructor has begun.
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Runs without the lock, so that other threads can take jobs and submit() need not wait for a
    // hash.
    const bool result = job.check();
    post_([done = std::move(job.done), result] { done(result); });
  }
}

std::string Cookies::issue(Clock::time_point now, const std::string& user) {
  // Clearing idle logins at each new one keeps abandoned cookies from piling up in the map.
  expire(now);
  std::string id = random_id();
  logins_[id] = Login{now, user};
  return id;
}

bool Cookies::use(const std::string& id, Clock::time_point now) {
  const auto it = logins_.find(id);
  if (it == logins_.end()) return false;
  // A cookie idle for exactly idle_ is still live; one past it is removed here, without waiting
  // for expire().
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

void Cookies::withdraw(const std::string& user) {
  // An empty `user` matches the logins issued for the access token, and ends those.
  std::erase_if(logins_, [&](const auto& kv) { return kv.second.user == user; });
}

// Does not look at the idle time, so a cookie that has outlived it still names its account until
// use() or expire() removes it.
std::string Cookies::user_of(const std::string& id) const {
  const auto it = logins_.find(id);
  return it == logins_.end() ? std::string() : it->second.user;
}

}  // namespace qv::web
