/*
 * Turns a service state into a full status report, using the tracker's remembered last state to
 * advance or reset the check point.
 */
#include "platform/win32/service_status.h"

#include "platform/system_info.h"
#include "platform/win32/native.h"

namespace pollwick::platform {
namespace {

bool IsPending(int32_t state) {
  return state == kServiceStartPending || state == kServiceStopPending ||
         state == kServiceContinuePending || state == kServicePausePending;
}

}  // namespace

ServiceStatusReport ServiceStatusTracker::Report(int32_t state) {
  // The check point counts only repeats of a pending state. Two StartPending reports give 0 then
  // 1, a repeated Running stays 0, and any change of state resets it to 0.
  if (state != state_) {
    check_point_ = 0;
  } else if (IsPending(state)) {
    ++check_point_;
  }
  state_ = state;

  ServiceStatusReport report;
  report.service_type = kServiceWin32OwnProcess;
  report.current_state = static_cast<uint32_t>(state);
  report.controls_accepted =
      state == kServiceStartPending ? 0 : kAcceptStop | kAcceptPauseContinue | kAcceptShutdown;
  report.check_point = check_point_;
  report.wait_hint = kStatusWaitHintMs;
  return report;
}

}  // namespace pollwick::platform
