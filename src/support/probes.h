// The system probes: computer name, drive space, service state and running processes. They
// keep no state, log nothing and report failure by sentinels (-1, false).
#ifndef POLLWICK_SUPPORT_PROBES_H_
#define POLLWICK_SUPPORT_PROBES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system.h"

namespace pollwick {

std::string GetLocalComputerName(platform::System& system);

// Bytes free for the caller and total bytes of the drive whose letter is the first byte of
// `drive`; -1 for anything but "C" to "Z" (asked of nobody) or when the system cannot tell.
int64_t GetDriveFreeBytes(platform::System& system, std::string_view drive);
int64_t GetDriveTotalBytes(platform::System& system, std::string_view drive);

// The state number (1 to 7) of `service` on `machine` (empty: this computer), or -1. Only
// the bytes of `service` before its first NUL are asked about.
int32_t GetServiceState(platform::System& system, const std::string& machine,
                        std::string_view service);
bool IsServiceRunning(platform::System& system, const std::string& machine,
                      std::string_view service);
bool IsServiceStopped(platform::System& system, const std::string& machine,
                      std::string_view service);

// Whether `name` (bytes before its first NUL) matches one of `processes`: ASCII letters
// without regard to case, every other byte exactly.
bool ProcessListHas(const std::vector<std::string>& processes, std::string_view name);

// Whether a process with the executable file name `name` runs: one look at the process list.
bool IsProcessRunning(platform::System& system, std::string_view name);

}  // namespace pollwick

#endif  // POLLWICK_SUPPORT_PROBES_H_
