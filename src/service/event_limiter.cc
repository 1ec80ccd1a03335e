/*
 * Limits how many log events of one kind are written per time window and counts the rest, so that
 * a summary line can report them later. TEventLimiter counts events per window; TPerKeyLimiter
 * allows one event per key per window, for at most 4096 keys.
 */
#include "service/event_limiter.h"

#include <utility>

namespace pollwick {

TEventLimiter::TEventLimiter(std::string kind, int per_window, SteadyClock::duration window)
    : kind_(std::move(kind)), per_window_(per_window), window_(window) {}

// The current window is kept while it has counted events and has not run out. Otherwise a new
// window starts at now, and a summary is made when the old window left something out. A summary
// that has not been taken is replaced by the newer one.
void TEventLimiter::Roll(SteadyClock::time_point now) {
  if (written_ + left_out_ > 0 && now - window_start_ < window_) return;
  if (left_out_ > 0) {
    summary_ = kind_ + ": " + std::to_string(left_out_) + " more not logged in the last minute";
  }
  window_start_ = now;
  written_ = 0;
  left_out_ = 0;
}

// With per_window_ 3, the first three calls in a window return true and the next two false. The
// first call after the window ends then gives the summary "kind: 2 more not logged in the last
// minute".
bool TEventLimiter::Allow(SteadyClock::time_point now) {
  Roll(now);
  if (written_ < per_window_) {
    ++written_;
    return true;
  }
  ++left_out_;
  return false;
}

// Rolling first means a window that has ended gives its summary even when no further event
// arrives.
std::optional<std::string> TEventLimiter::TakeSummary(SteadyClock::time_point now) {
  Roll(now);
  return std::exchange(summary_, std::nullopt);
}

bool TPerKeyLimiter::Allow(const std::string& key, SteadyClock::time_point now) {
  // Old keys are swept out at most once per window, so a burst of calls does not scan the map each
  // time.
  if (now - last_sweep_ >= window_) {
    std::erase_if(last_, [&](const auto& entry) { return now - entry.second >= window_; });
    last_sweep_ = now;
  }
  // Beyond this many keys in one window, the kind's own limit is bound enough.
  constexpr size_t kMaxKeys = 4096;
  // When the map is full, keys already present are still judged by their own time, but new keys
  // are refused.
  if (last_.size() >= kMaxKeys && !last_.contains(key)) return false;
  const auto [entry, inserted] = last_.try_emplace(key, now);
  if (inserted) return true;
  // A key seen again within the window is refused and its time is left alone, so the window runs
  // from its last allowed event.
  if (now - entry->second < window_) return false;
  entry->second = now;
  return true;
}

}  // namespace pollwick
