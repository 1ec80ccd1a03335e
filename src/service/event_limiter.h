// Bounds on the events that anyone who can connect can cause: each kind writes at most a
// few events per window, then one summary of how many it left out; a per-address variant
// writes at most one event per address and window.
#ifndef POLLWICK_SERVICE_EVENT_LIMITER_H_
#define POLLWICK_SERVICE_EVENT_LIMITER_H_

#include <chrono>
#include <optional>
#include <string>
#include <unordered_map>

namespace pollwick {

using SteadyClock = std::chrono::steady_clock;

inline constexpr int kEventsPerWindow = 5;
inline constexpr SteadyClock::duration kEventWindow = std::chrono::minutes(1);

class TEventLimiter {
 public:
  // `kind` names the events in the summary ("Socket errors").
  explicit TEventLimiter(std::string kind, int per_window = kEventsPerWindow,
                         SteadyClock::duration window = kEventWindow);

  // True when one more event may be written now; otherwise it is counted as left out.
  bool Allow(SteadyClock::time_point now);
  // Once a window in which events were left out has ended: the summary to write
  // ("Socket errors: 12 more not logged in the last minute"), and the count starts again.
  std::optional<std::string> TakeSummary(SteadyClock::time_point now);

 private:
  void Roll(SteadyClock::time_point now);

  std::string kind_;
  int per_window_;
  SteadyClock::duration window_;
  SteadyClock::time_point window_start_{};
  int written_ = 0;
  int left_out_ = 0;
  std::optional<std::string> summary_;  // of the last window, not yet taken
};

// One event per key (a peer address) and window. Keys older than the window are forgotten,
// so the table holds no more than the keys of one window.
class TPerKeyLimiter {
 public:
  explicit TPerKeyLimiter(SteadyClock::duration window = kEventWindow) : window_(window) {}
  bool Allow(const std::string& key, SteadyClock::time_point now);

 private:
  SteadyClock::duration window_;
  std::unordered_map<std::string, SteadyClock::time_point> last_;
  SteadyClock::time_point last_sweep_{};
};

}  // namespace pollwick

#endif  // POLLWICK_SERVICE_EVENT_LIMITER_H_
