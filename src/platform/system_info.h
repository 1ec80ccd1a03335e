// Questions the agent puts to the system: names, language, disks, services and processes.
// None of these throws (except for memory exhaustion) or logs; failures are sentinels.
#ifndef POLLWICK_PLATFORM_SYSTEM_INFO_H_
#define POLLWICK_PLATFORM_SYSTEM_INFO_H_

#include <cstdint>
#include <string>
#include <vector>

namespace pollwick::platform {

// The computer's NetBIOS-style name: at most 15 bytes (Linux: the host name up to its first
// ".", cut to 15 bytes, upper case). Whatever the system reports; not checked.
std::string LocalComputerName();

// The 16-bit language identifier of the system default language (0x0409 when the system says
// nothing).
uint16_t SystemDefaultLangID();

// The decimal symbol of the locale in effect for the process; '.' when there is none.
char DecimalSymbol();

// True on Windows NT 4.0, whose counter names differ; false everywhere else.
bool IsWindowsNt4();

// Free bytes available to the caller and total bytes of drive `letter` ('C' to 'Z'; on
// Linux a letter mapped to a mount point). False when the system cannot tell.
bool DiskSpace(char letter, int64_t* free_bytes, int64_t* total_bytes);

// Service states with the Windows numbering; kNoState when none was obtained.
inline constexpr int32_t kServiceStopped = 1;
inline constexpr int32_t kServiceStartPending = 2;
inline constexpr int32_t kServiceStopPending = 3;
inline constexpr int32_t kServiceRunning = 4;
inline constexpr int32_t kServiceContinuePending = 5;
inline constexpr int32_t kServicePausePending = 6;
inline constexpr int32_t kServicePaused = 7;
inline constexpr int32_t kNoServiceState = -1;

// Current state of service `name` on `machine` (empty: this computer), or kNoServiceState.
// `name` is what the request carried, bytes before the first NUL.
int32_t ServiceState(const std::string& machine, const std::string& name);

// The executable file name of every running process, in the system's order, without its
// directory (the platform splits off the directory with its own separator rules). False when
// the list cannot be obtained.
bool RunningProcesses(std::vector<std::string>* names);

}  // namespace pollwick::platform

#endif  // POLLWICK_PLATFORM_SYSTEM_INFO_H_
