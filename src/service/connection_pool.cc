/*
 * Keeps the pool's connections in a list ordered from the longest idle to the most recently
 * active, with a map from each member to its place in that list for constant-time lookup. A new
 * connection calls MakeRoom and then Admit, activity moves a member to the back through Touch, and
 * CloseIdle and CloseIdlest close connections from the front. The list and the map always hold the
 * same members.
 */
#include "service/connection_pool.h"

#include <algorithm>

namespace pollwick {

// A limit of zero or less is raised to 1, so the pool can always take a connection.
TConnectionPool::TConnectionPool(int max_connections, std::chrono::seconds idle_timeout,
                                 std::function<void()> on_full)
    : max_connections_(std::max(max_connections, 1)),
      idle_timeout_(idle_timeout),
      on_full_(std::move(on_full)) {}

bool TConnectionPool::MakeRoom(SteadyClock::time_point now) {
  if (by_idle_.size() < static_cast<size_t>(max_connections_)) return true;
  // on_full_ is called on every attempt that finds the pool full, whether or not a connection is
  // then closed to make room.
  if (on_full_) on_full_();
  // The front is the connection idle longest; if even it has been idle less than kEvictionGrace,
  // no other connection qualifies either.
  if (now - by_idle_.front().last_activity < kEvictionGrace) return false;
  Close(by_idle_.begin());
  return true;
}

void TConnectionPool::Admit(Member* member, SteadyClock::time_point now) {
  by_idle_.push_back({member, now});
  // std::list iterators stay valid while other elements are erased or spliced, so the stored
  // iterator is safe to keep.
  entries_[member] = std::prev(by_idle_.end());
}

void TConnectionPool::Touch(Member* member, SteadyClock::time_point now) {
  const auto found = entries_.find(member);
  if (found == entries_.end()) return;
  found->second->last_activity = now;
  // splice moves the element to the back without copying it, so the iterator stored in entries_
  // stays valid.
  by_idle_.splice(by_idle_.end(), by_idle_, found->second);
}

void TConnectionPool::Remove(Member* member) {
  const auto found = entries_.find(member);
  if (found == entries_.end()) return;
  by_idle_.erase(found->second);
  entries_.erase(found);
}

// The member leaves the map and the list before its Close() is called, so the pool is consistent
// by the time the connection closes.
void TConnectionPool::Close(std::list<Entry>::iterator entry) {
  Member* member = entry->member;
  entries_.erase(member);
  by_idle_.erase(entry);
  member->Close();
}

void TConnectionPool::CloseIdle(SteadyClock::time_point now) {
  // A time-out of zero turns idle closing off.
  if (idle_timeout_.count() <= 0) return;
  // The list is ordered by idle time, so the loop can stop at the first connection that has not
  // yet timed out.
  while (!by_idle_.empty() && now - by_idle_.front().last_activity >= idle_timeout_) {
    Close(by_idle_.begin());
  }
}

bool TConnectionPool::CloseIdlest() {
  if (by_idle_.empty()) return false;
  Close(by_idle_.begin());
  return true;
}

void TConnectionPool::CloseAll() {
  while (CloseIdlest()) {
  }
}

}  // namespace pollwick
