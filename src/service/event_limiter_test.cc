/*
 * Drives both limiters with explicit time points from a fixed start, so every window boundary
 * falls on an exact second. The event limiter is checked for its count, its single summary once
 * the window ends, and a quiet next window. The per-key limiter is checked for keeping keys apart
 * and for allowing a key again after a full window.
 */
#include "service/event_limiter.h"

#include <gtest/gtest.h>

namespace pollwick {
namespace {

using std::chrono::seconds;

TEST(EventLimiterTest, AFewPerWindowThenOneSummary) {
  TEventLimiter limiter("Socket errors", 3, seconds(60));
  const SteadyClock::time_point t0{seconds(1000)};
  int allowed = 0;
  // i % 50 keeps all 100 calls within the first 50 seconds of one window, so 3 are allowed and 97
  // are counted as left out.
  for (int i = 0; i < 100; ++i) allowed += limiter.Allow(t0 + seconds(i % 50)) ? 1 : 0;
  EXPECT_EQ(allowed, 3);
  EXPECT_EQ(limiter.TakeSummary(t0 + seconds(59)), std::nullopt);  // the window goes on
  EXPECT_EQ(limiter.TakeSummary(t0 + seconds(60)),
            "Socket errors: 97 more not logged in the last minute");
  EXPECT_EQ(limiter.TakeSummary(t0 + seconds(61)), std::nullopt);   // only once
  EXPECT_TRUE(limiter.Allow(t0 + seconds(62)));                     // a new window
  EXPECT_EQ(limiter.TakeSummary(t0 + seconds(200)), std::nullopt);  // nothing left out
}

TEST(PerKeyLimiterTest, OncePerKeyAndWindow) {
  TPerKeyLimiter limiter(seconds(60));
  const SteadyClock::time_point t0{seconds(1000)};
  EXPECT_TRUE(limiter.Allow("192.0.2.1", t0));
  EXPECT_TRUE(limiter.Allow("192.0.2.2", t0));
  EXPECT_FALSE(limiter.Allow("192.0.2.1", t0 + seconds(59)));
  EXPECT_TRUE(limiter.Allow("192.0.2.1", t0 + seconds(60)));
  EXPECT_TRUE(limiter.Allow("192.0.2.2", t0 + seconds(61)));
}

}  // namespace
}  // namespace pollwick
