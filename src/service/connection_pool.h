// The open connections of the listener, ordered by how long each has been idle, with the two
// rules that keep anyone who can connect from taking the agent off the air: a bound on
// their number (when it is reached, the connection idle longest makes room for the new one)
// and an idle time-out.
#ifndef POLLWICK_SERVICE_CONNECTION_POOL_H_
#define POLLWICK_SERVICE_CONNECTION_POOL_H_

#include <chrono>
#include <functional>
#include <list>
#include <unordered_map>

#include "service/event_limiter.h"

namespace pollwick {

// check_nt opens one connection per check and closes it after the reply, so even a large
// monitoring server with many checks in flight needs a few dozen; 256 leaves room for that
// many times over and stays far below the descriptor limit of the installed unit.
inline constexpr int kDefaultMaxConnections = 256;
// Far longer than any check takes (check_nt gives up after 10 s by default), short enough
// that connections left open by a client that went away are soon reclaimed.
inline constexpr std::chrono::seconds kDefaultIdleTimeout{60};
// A connection is closed to make room only once it has been idle this long: one that has
// just been accepted, and whose request may be on its way, is never taken for an idle one.
// New connections wait in the listen queue meanwhile.
inline constexpr std::chrono::milliseconds kEvictionGrace{250};

class TConnectionPool {
 public:
  // What the pool needs of a connection: a way to close it. Close() must not call back
  // into the pool.
  class Member {
   public:
    virtual void Close() = 0;

   protected:
    ~Member() = default;
  };

  // `idle_timeout` zero: no time-out. `on_full` is called when a new connection finds the
  // pool full (so the caller can report it).
  TConnectionPool(int max_connections, std::chrono::seconds idle_timeout,
                  std::function<void()> on_full);

  // True when one more connection fits: at once, or after closing the connection idle
  // longest when the pool is full and that one has been idle for kEvictionGrace. False
  // when the pool is full of connections more recently active.
  bool MakeRoom(SteadyClock::time_point now);
  // Adds `member` (after MakeRoom).
  void Admit(Member* member, SteadyClock::time_point now);
  // Records activity on `member` (a request read, a reply sent): it is idle from now on.
  void Touch(Member* member, SteadyClock::time_point now);
  // Drops `member` without closing it; nothing happens when it is not in the pool.
  void Remove(Member* member);
  // Closes every connection idle for the time-out or longer.
  void CloseIdle(SteadyClock::time_point now);
  // Closes the connection idle longest; false when there is none.
  bool CloseIdlest();
  void CloseAll();

  size_t Size() const { return by_idle_.size(); }
  int MaxConnections() const { return max_connections_; }

 private:
  struct Entry {
    Member* member;
    SteadyClock::time_point last_activity;
  };
  void Close(std::list<Entry>::iterator entry);

  int max_connections_;
  std::chrono::seconds idle_timeout_;
  std::function<void()> on_full_;
  std::list<Entry> by_idle_;  // the front has been idle longest
  std::unordered_map<Member*, std::list<Entry>::iterator> entries_;
};

}  // namespace pollwick

#endif  // POLLWICK_SERVICE_CONNECTION_POOL_H_
