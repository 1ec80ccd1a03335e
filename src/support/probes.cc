#include "support/probes.h"

#include "platform/system_info.h"

namespace pollwick {
namespace {

std::string_view BeforeNul(std::string_view text) { return text.substr(0, text.find('\0')); }

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool SameNameIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// The drive letter the probes accept, or 0.
char DriveLetter(std::string_view drive) {
  const char letter = drive.empty() ? '\0' : drive.front();
  return letter >= 'C' && letter <= 'Z' ? letter : '\0';
}

}  // namespace

std::string GetLocalComputerName(TSystem& system) { return system.LocalComputerName(); }

int64_t GetDriveFreeBytes(TSystem& system, std::string_view drive) {
  int64_t free_bytes = -1;
  int64_t total_bytes = -1;
  const char letter = DriveLetter(drive);
  if (letter == '\0' || !system.DiskSpace(letter, &free_bytes, &total_bytes)) return -1;
  return free_bytes;
}

int64_t GetDriveTotalBytes(TSystem& system, std::string_view drive) {
  int64_t free_bytes = -1;
  int64_t total_bytes = -1;
  const char letter = DriveLetter(drive);
  if (letter == '\0' || !system.DiskSpace(letter, &free_bytes, &total_bytes)) return -1;
  return total_bytes;
}

int32_t GetServiceState(TSystem& system, const std::string& machine, std::string_view service) {
  return system.ServiceState(machine, std::string(BeforeNul(service)));
}

bool IsServiceRunning(TSystem& system, const std::string& machine, std::string_view service) {
  return GetServiceState(system, machine, service) == platform::kServiceRunning;
}

bool IsServiceStopped(TSystem& system, const std::string& machine, std::string_view service) {
  return GetServiceState(system, machine, service) == platform::kServiceStopped;
}

bool ProcessListHas(const std::vector<std::string>& processes, std::string_view name) {
  name = BeforeNul(name);
  for (const std::string& entry : processes) {
    if (SameNameIgnoringAsciiCase(BeforeNul(entry), name)) return true;
  }
  return false;
}

bool IsProcessRunning(TSystem& system, std::string_view name) {
  std::vector<std::string> processes;
  return system.RunningProcesses(&processes) && ProcessListHas(processes, name);
}

}  // namespace pollwick
