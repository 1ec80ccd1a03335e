#include "platform/win32/service_status.h"

#include <gtest/gtest.h>

#include "platform/system_info.h"
#include "platform/win32/native.h"

namespace pollwick::platform {
namespace {

constexpr uint32_t kAll = kAcceptStop | kAcceptPauseContinue | kAcceptShutdown;

// A whole service life: start, pause, continue, interrogate, a failed stop, then a stop.
TEST(ServiceStatusTest, CheckPointsAndAcceptedControlsOverALife) {
  struct Step {
    int32_t state;
    uint32_t check_point;
    uint32_t controls;
  } steps[] = {
      {kServiceStartPending, 0, 0},  // service main
      {kServiceStartPending, 1, 0},  // service thread
      {kServiceRunning, 0, kAll},
      {kServiceRunning, 0, kAll},  // interrogate: a steady state does not count
      {kServicePausePending, 0, kAll},
      {kServicePaused, 0, kAll},
      {kServiceContinuePending, 0, kAll},
      {kServiceRunning, 0, kAll},
      {kServiceStopPending, 0, kAll},
      {kServiceStopPending, 1, kAll},  // interrogate while stopping
      {kServiceStopPending, 2, kAll},
      {kServiceRunning, 0, kAll},  // the stop failed
      {kServiceStopPending, 0, kAll},
      {kServiceStopped, 0, kAll},
  };
  ServiceStatusTracker tracker;
  EXPECT_EQ(tracker.State(), 0);
  for (const Step& step : steps) {
    const ServiceStatusReport report = tracker.Report(step.state);
    SCOPED_TRACE(::testing::Message() << "state " << step.state << " point " << step.check_point);
    EXPECT_EQ(report.current_state, static_cast<uint32_t>(step.state));
    EXPECT_EQ(report.check_point, step.check_point);
    EXPECT_EQ(report.controls_accepted, step.controls);
    EXPECT_EQ(report.service_type, 0x10u);
    EXPECT_EQ(report.wait_hint, 5000u);
    EXPECT_EQ(report.win32_exit_code, 0u);
    EXPECT_EQ(report.service_specific_exit_code, 0u);
    EXPECT_EQ(tracker.State(), step.state);
  }
}

}  // namespace
}  // namespace pollwick::platform
