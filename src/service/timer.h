// TTimer: a periodic timer on the event loop, with the Enabled/Interval behaviour the sampler
// relies on: setting the interval while enabled re-arms it from that moment, disabling stops
// the ticks, and a tick that falls due while a handler still runs is not made up later.
#ifndef POLLWICK_SERVICE_TIMER_H_
#define POLLWICK_SERVICE_TIMER_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

namespace pollwick {

class TTimer {
 public:
  TTimer(asio::io_context& loop, int interval_ms, std::function<void()> on_timer);

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  int Interval() const { return interval_ms_; }
  void SetInterval(int interval_ms);

 private:
  void Arm(std::chrono::steady_clock::time_point due);
  void OnDue(uint64_t generation);

  asio::steady_timer timer_;
  std::function<void()> on_timer_;
  int interval_ms_;
  bool enabled_ = false;
  uint64_t generation_ = 0;  // a wait armed before the last change is stale
  // A wait that completed just before the timer was destroyed still runs its handler, with
  // success: the handler checks this token before it touches the timer.
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

}  // namespace pollwick

#endif  // POLLWICK_SERVICE_TIMER_H_
