// Service states, with the Windows numbering, as platform::System::ServiceState gives them.
#ifndef POLLWICK_PLATFORM_SYSTEM_INFO_H_
#define POLLWICK_PLATFORM_SYSTEM_INFO_H_

#include <cstdint>

namespace pollwick::platform {

// Service states with the Windows numbering; kNoState when none was obtained.
inline constexpr int32_t kServiceStopped = 1;
inline constexpr int32_t kServiceStartPending = 2;
inline constexpr int32_t kServiceStopPending = 3;
inline constexpr int32_t kServiceRunning = 4;
inline constexpr int32_t kServiceContinuePending = 5;
inline constexpr int32_t kServicePausePending = 6;
inline constexpr int32_t kServicePaused = 7;
inline constexpr int32_t kNoServiceState = -1;

}  // namespace pollwick::platform

#endif  // POLLWICK_PLATFORM_SYSTEM_INFO_H_
