// The bookkeeping behind the service's status reports: which controls are accepted and how
// the check point counts. Pure, so it can be tested without a service control manager.
#ifndef POLLWICK_PLATFORM_WIN32_SERVICE_STATUS_H_
#define POLLWICK_PLATFORM_WIN32_SERVICE_STATUS_H_

#include <cstdint>

namespace pollwick::platform {

// The fields of one SERVICE_STATUS report, with the Windows numbering.
struct ServiceStatusReport {
  uint32_t service_type = 0;
  uint32_t current_state = 0;
  uint32_t controls_accepted = 0;
  uint32_t win32_exit_code = 0;
  uint32_t service_specific_exit_code = 0;
  uint32_t check_point = 0;
  uint32_t wait_hint = 0;
};

inline constexpr uint32_t kServiceWin32OwnProcess = 0x10;
inline constexpr uint32_t kAcceptStop = 0x1;
inline constexpr uint32_t kAcceptPauseContinue = 0x2;
inline constexpr uint32_t kAcceptShutdown = 0x4;
inline constexpr uint32_t kStatusWaitHintMs = 5000;

class ServiceStatusTracker {
 public:
  // The report that announces `state` (a service state, 1 to 7): the check point is 0 when
  // the state changes and goes up by one with each further report of the same pending state.
  // No control is accepted while the start is pending; stop, pause/continue and shutdown
  // otherwise.
  ServiceStatusReport Report(int32_t state);

  // The last state reported; 0 before the first report.
  int32_t State() const { return state_; }

 private:
  int32_t state_ = 0;
  uint32_t check_point_ = 0;
};

}  // namespace pollwick::platform

#endif  // POLLWICK_PLATFORM_WIN32_SERVICE_STATUS_H_
