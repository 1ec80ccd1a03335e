#include "service/timer.h"

namespace pollwick {

TTimer::TTimer(asio::io_context& loop, int interval_ms, std::function<void()> on_timer)
    : timer_(loop), on_timer_(std::move(on_timer)), interval_ms_(interval_ms) {}

void TTimer::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  ++generation_;
  timer_.cancel();
  if (enabled_) Arm(std::chrono::steady_clock::now() + std::chrono::milliseconds(interval_ms_));
}

void TTimer::SetInterval(int interval_ms) {
  interval_ms_ = interval_ms;
  if (!enabled_) return;
  ++generation_;
  timer_.cancel();
  Arm(std::chrono::steady_clock::now() + std::chrono::milliseconds(interval_ms_));
}

void TTimer::Arm(std::chrono::steady_clock::time_point due) {
  timer_.expires_at(due);
  timer_.async_wait([this, generation = generation_,
                     alive = std::weak_ptr<const bool>(alive_)](const std::error_code& error) {
    if (!error && !alive.expired()) OnDue(generation);
  });
}

void TTimer::OnDue(uint64_t generation) {
  if (!enabled_ || generation != generation_) return;
  // The next tick is armed before the handler runs, so a handler that throws does not stop
  // the timer. Ticks missed while the loop was busy are skipped, not made up.
  const auto period = std::chrono::milliseconds(interval_ms_);
  const auto now = std::chrono::steady_clock::now();
  auto next = timer_.expiry() + period;
  if (next <= now) next = now + period;
  Arm(next);
  on_timer_();
}

}  // namespace pollwick
