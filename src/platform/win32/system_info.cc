#include "platform/system_info.h"

#include "platform/win32/native.h"

#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <cstring>

#include "platform/win32/scoped_handle.h"

namespace pollwick::platform {

std::string LocalComputerName() {
  char buffer[16] = {};
  DWORD size = sizeof buffer;
  GetComputerNameA(buffer, &size);  // the outcome is not examined
  // After a failure `size` holds the size the name needs; never read past what is there.
  return std::string(buffer, strnlen(buffer, std::min<size_t>(size, sizeof buffer)));
}

uint16_t SystemDefaultLangID() { return GetSystemDefaultLangID(); }

char DecimalSymbol() {
  char symbol[8] = {};
  if (GetLocaleInfoA(GetThreadLocale(), LOCALE_SDECIMAL, symbol, sizeof symbol) < 2) return '.';
  return symbol[0];
}

bool IsWindowsNt4() {
  OSVERSIONINFOA info = {};
  info.dwOSVersionInfoSize = sizeof info;
  if (!GetVersionExA(&info)) return false;
  return info.dwPlatformId == VER_PLATFORM_WIN32_NT && info.dwMajorVersion == 4;
}

bool DiskSpace(char letter, int64_t* free_bytes, int64_t* total_bytes) {
  if (letter < 'C' || letter > 'Z') return false;
  const char root[] = {letter, ':', '\\', '\0'};
  ULARGE_INTEGER available = {};
  ULARGE_INTEGER total = {};
  // An empty drive must fail quietly, not ask the desktop to insert a disk.
  DWORD previous_mode = 0;
  SetThreadErrorMode(SEM_FAILCRITICALERRORS, &previous_mode);
  const BOOL ok = GetDiskFreeSpaceExA(root, &available, &total, nullptr);
  SetThreadErrorMode(previous_mode, nullptr);
  if (!ok) return false;
  *free_bytes = static_cast<int64_t>(available.QuadPart);
  *total_bytes = static_cast<int64_t>(total.QuadPart);
  return true;
}

int32_t ServiceState(const std::string& machine, const std::string& name) {
  ScopedServiceHandle manager(
      OpenSCManagerA(machine.empty() ? nullptr : machine.c_str(), nullptr, SC_MANAGER_CONNECT));
  if (!manager) return kNoServiceState;
  ScopedServiceHandle service(OpenServiceA(manager.get(), name.c_str(), SERVICE_QUERY_STATUS));
  if (!service) return kNoServiceState;
  SERVICE_STATUS status = {};
  if (!QueryServiceStatus(service.get(), &status)) return kNoServiceState;
  return static_cast<int32_t>(status.dwCurrentState);
}

namespace {

// The part after the last backslash that is a character of its own (in a double-byte code
// page the second byte of a character may have the backslash's value).
std::string WithoutDirectory(const char* path) {
  const char* name = path;
  for (const char* p = path; *p != '\0'; p = CharNextA(p)) {
    if (*p == '\\') name = p + 1;
  }
  return name;
}

}  // namespace

bool RunningProcesses(std::vector<std::string>* names) {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  ScopedHandle owner(snapshot);

  // The idle process has no executable; it is always listed, and first, under this name.
  names->assign(1, "System Idle Process");
  PROCESSENTRY32 entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
    if (entry.th32ProcessID != 0) names->push_back(WithoutDirectory(entry.szExeFile));
  }
  return true;
}

}  // namespace pollwick::platform
