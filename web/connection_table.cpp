// The HTTP connections the server holds, their share per address, and the log of refusals.
#include "web/connection_table.h"

#include <algorithm>

#include "web/log.h"

namespace qv::web {

namespace {

constexpr auto kQuietEnd = std::chrono::minutes(1);

}  // namespace

bool Episodes::begins(const std::string& key, std::chrono::steady_clock::time_point now) {
  const auto it = last_.find(key);
  const bool fresh = it == last_.end() || now - it->second > kQuietEnd;
  last_[key] = now;
  // Keys of ended episodes go now and then, so that many addresses do not pile up.
  if (last_.size() >= swept_at_) {
    std::erase_if(last_, [&](const auto& kv) { return now - kv.second > kQuietEnd; });
    swept_at_ = std::max<std::size_t>(64, 2 * last_.size());
  }
  return fresh;
}

bool ConnectionTable::admit(const std::string& group, std::function<void()> drop, Handle* handle) {
  const auto now = std::chrono::steady_clock::now();
  int& mine = unauthenticated_[group];
  if (mine >= kUnauthenticatedPerAddress && group != unlimited_) {
    if (log.begins("share " + group, now))
      log_event("refusing connections from " + log_quoted(group) + ": it holds " +
                std::to_string(kUnauthenticatedPerAddress) + " without a login");
    return false;
  }
  if (size() >= capacity_) {
    if (!drop_oldest_waiting()) {
      if (mine == 0) unauthenticated_.erase(group);
      if (log.begins("full", now))
        log_event("refusing connections: all " + std::to_string(capacity_) +
                  " that the open-file limit allows are busy");
      return false;
    }
    if (log.begins("evict", now))
      log_event("connections at the open-file limit (" + std::to_string(capacity_) +
                "): dropping those that waited longest without a request");
  }
  // The drop above may have ended the last connection of this group and its count with it.
  ++unauthenticated_[group];
  entries_.push_back(Entry{group, std::move(drop)});
  *handle = std::prev(entries_.end());
  return true;
}

void ConnectionTable::authenticate(Handle h) {
  if (h->authenticated) return;
  h->authenticated = true;
  if (--unauthenticated_[h->group] <= 0) unauthenticated_.erase(h->group);
}

bool ConnectionTable::hold(Handle h) {
  if (h->held || h->authenticated) return true;
  int& held = held_[h->group];
  if (held >= kUnauthenticatedPerAddress && h->group != unlimited_) return false;
  ++held;
  h->held = true;
  h->waiting = true;
  if (--unauthenticated_[h->group] <= 0) unauthenticated_.erase(h->group);
  return true;
}

bool ConnectionTable::release(Handle h) {
  if (!h->held) return true;
  h->held = false;
  h->waiting = false;
  if (--held_[h->group] <= 0) held_.erase(h->group);
  return ++unauthenticated_[h->group] <= kUnauthenticatedPerAddress || h->group == unlimited_;
}

void ConnectionTable::leave(Handle h) {
  if (h->dropped) --dropped_;
  if (h->held) {
    if (--held_[h->group] <= 0) held_.erase(h->group);
  } else if (!h->authenticated && --unauthenticated_[h->group] <= 0) {
    unauthenticated_.erase(h->group);
  }
  entries_.erase(h);
}

bool ConnectionTable::drop_oldest_waiting() {
  for (Entry& e : entries_) {
    if (e.authenticated || !e.waiting || e.dropped) continue;
    // Dropping closes the socket; the connection leaves the table when its read then ends.
    e.dropped = true;
    ++dropped_;
    const std::function<void()> drop = std::move(e.drop);
    e.drop = nullptr;
    if (drop) drop();
    return true;
  }
  return false;
}

}  // namespace qv::web
