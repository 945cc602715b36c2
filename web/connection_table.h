// The HTTP connections the server holds: how many fit its open files, how many an address may
// hold before it logs in, and which one goes when there is no room.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <string>

namespace qv::web {

// Connections that have shown no login, from one address (an IPv6 /64), at once. A browser
// opens at most six to a server; 32 lets several browsers behind one address load the page at
// once, and keeps one address from holding more than a few percent of the descriptors.
inline constexpr int kUnauthenticatedPerAddress = 32;

// Events logged once per key and episode: an episode ends after a quiet minute.
class Episodes {
 public:
  // True when `key` starts a new episode now, which the caller then logs.
  bool begins(const std::string& key, std::chrono::steady_clock::time_point now);

 private:
  std::map<std::string, std::chrono::steady_clock::time_point> last_;
  std::size_t swept_at_ = 64;
};

class ConnectionTable {
 public:
  struct Entry {
    std::string group;  // the address, or an IPv6 address's /64
    std::function<void()> drop;
    bool authenticated = false;
    bool waiting = true;   // for a request head, not in the middle of a request or answer
    bool dropped = false;  // its socket is closed; it leaves once its read has ended
    bool held = false;     // its answer, a failed login's, waits; not in its address's share
  };
  using Handle = std::list<Entry>::iterator;

  void set_capacity(std::size_t connections) { capacity_ = connections; }
  std::size_t size() const { return entries_.size() - dropped_; }

  // Takes a new connection from `group` in, or false when its address holds its share of
  // connections without a login, or the table is full of connections that are all busy. When
  // full, the connection that has waited longest for a request without a login is dropped.
  bool admit(const std::string& group, std::function<void()> drop, Handle* handle);
  // The connection showed a login: its address's share no longer counts it.
  void authenticate(Handle h);
  void set_waiting(Handle h, bool waiting) { h->waiting = waiting; }
  // The connection's answer is held: it leaves its address's share, so that the address's
  // next connection is taken in, and it may be dropped for room as one waiting for a request
  // is. False, nothing changed, when the address holds its share of held answers already.
  bool hold(Handle h);
  // The held answer goes: the connection is in its address's share again; false when that is
  // over full, and the connection is to close after its answer.
  bool release(Handle h);
  // Connections from `group`, a trusted proxy's, hold no share: it speaks for many clients.
  void set_unlimited(std::string group) { unlimited_ = std::move(group); }
  void leave(Handle h);
  // Drops the connection without a login that has waited longest for a request; false when
  // there is none.
  bool drop_oldest_waiting();

  Episodes log;  // for the lines about refused and dropped connections

 private:
  std::list<Entry> entries_;  // oldest first
  std::map<std::string, int> unauthenticated_;
  std::map<std::string, int> held_;
  std::string unlimited_;
  std::size_t dropped_ = 0;
  std::size_t capacity_ = 1024;
};

}  // namespace qv::web
