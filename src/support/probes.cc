/*
 * Thin probes over platform::System for the computer name, drive figures, service state and
 * process presence. Service and process names are cut at their first NUL before they are asked
 * about or compared, and process names match without regard to ASCII case.
 */
#include "support/probes.h"

#include "platform/system_info.h"
#include "support/ascii.h"

namespace pollwick {
namespace {

// With no NUL, find gives npos and substr keeps the whole text.
std::string_view BeforeNul(std::string_view text) { return text.substr(0, text.find('\0')); }

struct DriveSpace {
  int64_t free_bytes = -1;
  int64_t total_bytes = -1;
};

// One figure of the drive whose letter starts `drive`, from a system call of its own; only
// "C" to "Z" are asked about.
int64_t DriveFigure(platform::System& system, std::string_view drive, int64_t DriveSpace::*figure) {
  const char letter = drive.empty() ? '\0' : drive.front();
  // An empty drive reads as NUL, which is below 'C'. Lowercase letters are above 'Z' ('c' is 99,
  // 'Z' is 90), so "c:" also gets -1.
  if (letter < 'C' || letter > 'Z') return -1;
  DriveSpace space;
  if (!system.DiskSpace(letter, &space.free_bytes, &space.total_bytes)) return -1;
  // The member pointer picks which of the two outputs to return, so both public figures share one
  // call path.
  return space.*figure;
}

}  // namespace

std::string GetLocalComputerName(platform::System& system) { return system.LocalComputerName(); }

int64_t GetDriveFreeBytes(platform::System& system, std::string_view drive) {
  return DriveFigure(system, drive, &DriveSpace::free_bytes);
}

int64_t GetDriveTotalBytes(platform::System& system, std::string_view drive) {
  return DriveFigure(system, drive, &DriveSpace::total_bytes);
}

int32_t GetServiceState(platform::System& system, const std::string& machine,
                        std::string_view service) {
  return system.ServiceState(machine, std::string(BeforeNul(service)));
}

bool IsServiceRunning(platform::System& system, const std::string& machine,
                      std::string_view service) {
  return GetServiceState(system, machine, service) == platform::kServiceRunning;
}

bool IsServiceStopped(platform::System& system, const std::string& machine,
                      std::string_view service) {
  return GetServiceState(system, machine, service) == platform::kServiceStopped;
}

bool ProcessListHas(const std::vector<std::string>& processes, std::string_view name) {
  name = BeforeNul(name);
  for (const std::string& entry : processes) {
    // Both sides are cut at their NUL, so a list entry "SSHD\0x" matches the name "sshd".
    if (EqualIgnoringAsciiCase(BeforeNul(entry), name)) return true;
  }
  return false;
}

bool IsProcessRunning(platform::System& system, std::string_view name) {
  std::vector<std::string> processes;
  // A list that cannot be read gives false, the same answer as a process that is absent.
  return system.RunningProcesses(&processes) && ProcessListHas(processes, name);
}

}  // namespace pollwick
