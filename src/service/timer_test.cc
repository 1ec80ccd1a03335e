/*
 * Runs TTimer on a loop thread and checks by wall clock that the first tick waits the first
 * interval, that a new interval set inside a handler governs the later ticks, that disabling stops
 * the ticks, and that a throwing handler leaves the timer going. Creating, changing and destroying
 * the timer all go through loop.Run, so they happen on the loop's thread.
 */
#include "service/timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "testing/loop_thread.h"

namespace pollwick {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(TimerTest, TicksFromTheFirstIntervalThenTheNewOne) {
  testing::LoopThread loop;
  std::atomic<int> ticks{0};
  std::vector<Clock::time_point> times;
  std::unique_ptr<TTimer> timer;
  loop.Run([&] {
    timer = std::make_unique<TTimer>(loop.Loop(), 150, [&] {
      times.push_back(Clock::now());
      if (++ticks == 1) timer->SetInterval(20);  // as the first sampling tick does
    });
    timer->SetEnabled(true);
  });
  const auto enabled = Clock::now();
  ASSERT_TRUE(testing::WaitFor([&] { return ticks >= 5; }));
  loop.Run([&] { timer->SetEnabled(false); });
  const int after_disable = ticks;
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(ticks, after_disable);
  // The 140 ms bound leaves 10 ms of slack below the 150 ms first interval.
  EXPECT_GE(times[0] - enabled, 140ms);
  EXPECT_LT(times[4] - times[0], 600ms);  // four short intervals, not four of the first
  loop.Run([&] { timer.reset(); });
}

TEST(TimerTest, AHandlerThatThrowsDoesNotStopTheTimer) {
  testing::LoopThread loop;
  std::atomic<int> ticks{0};
  std::unique_ptr<TTimer> timer;
  loop.Run([&] {
    timer = std::make_unique<TTimer>(loop.Loop(), 10, [&] {
      ++ticks;
      throw std::runtime_error("tick failed");
    });
    timer->SetEnabled(true);
  });
  EXPECT_TRUE(testing::WaitFor([&] { return ticks >= 3; }));
  // Each throw escapes to the loop and is recorded there, so two or more records show that ticks
  // kept coming after a failed one.
  EXPECT_GE(loop.EscapedErrors().size(), 2u);
  loop.Run([&] { timer.reset(); });
}

}  // namespace
}  // namespace pollwick
