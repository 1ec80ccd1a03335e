// The Windows system behind platform::System: identity, locale, files, drive space,
// processes and service states straight from the system's API. The larger parts (counters,
// events, parameters and the service manager) live in files of their own and are reached
// through native.h.
#include "platform/system.h"

#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/win32/native.h"
#include "platform/win32/scoped_handle.h"
#include "platform/win32/win_error.h"

namespace pollwick::platform {
namespace {

// The part after the last backslash that is a character of its own (in a double-byte code
// page the second byte of a character may have the backslash's value); `path` itself when
// it has none.
const char* AfterLastBackslash(const char* path) {
  const char* name = path;
  for (const char* p = path; *p != '\0'; p = CharNextA(p)) {
    if (*p == '\\') name = p + 1;
  }
  return name;
}

int32_t QueryServiceState(const std::string& machine, const std::string& name) {
  ScopedServiceHandle manager(
      OpenSCManagerA(machine.empty() ? nullptr : machine.c_str(), nullptr, SC_MANAGER_CONNECT));
  if (!manager) return kNoServiceState;
  ScopedServiceHandle service(OpenServiceA(manager.get(), name.c_str(), SERVICE_QUERY_STATUS));
  if (!service) return kNoServiceState;
  SERVICE_STATUS status = {};
  if (!QueryServiceStatus(service.get(), &status)) return kNoServiceState;
  return static_cast<int32_t>(status.dwCurrentState);
}

class WindowsSystem final : public System {
 public:
  explicit WindowsSystem(EventLogApi* event_log)
      : event_log_(event_log != nullptr ? *event_log : SystemEventLog()) {}

  CounterApi& Counters() override { return SystemCounterApi(); }
  EventLogApi& EventLog() override { return event_log_; }

  std::string LocalComputerName() override {
    char buffer[16] = {};
    DWORD size = sizeof buffer;
    GetComputerNameA(buffer, &size);  // the outcome is not examined
    // After a failure `size` holds the size the name needs; never read past what is there.
    return std::string(buffer, strnlen(buffer, std::min<size_t>(size, sizeof buffer)));
  }

  uint16_t SystemDefaultLangID() override { return GetSystemDefaultLangID(); }

  bool IsWindowsNt4() override {
    OSVERSIONINFOA info = {};
    info.dwOSVersionInfoSize = sizeof info;
    if (!GetVersionExA(&info)) return false;
    return info.dwPlatformId == VER_PLATFORM_WIN32_NT && info.dwMajorVersion == 4;
  }

  char DecimalSymbol() override {
    char symbol[8] = {};
    if (GetLocaleInfoA(GetThreadLocale(), LOCALE_SDECIMAL, symbol, sizeof symbol) < 2) return '.';
    return symbol[0];
  }

  std::string ExecutablePath() override { return platform::ExecutablePath(); }

  std::string ExecutableFileName() override {
    const std::string path = ExecutablePath();
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
  }

  std::string FileBesideExecutable(const std::string& file_name) override {
    const std::string path = ExecutablePath();
    const char* name = AfterLastBackslash(path.c_str());
    if (name == path.c_str()) return file_name;
    return path.substr(0, static_cast<size_t>(name - path.c_str())) + file_name;
  }

  bool FileExists(const std::string& path) override {
    // Per thread, so that a probe on another thread keeps its own mode.
    DWORD previous = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS, &previous);
    WIN32_FIND_DATAA data;
    HANDLE search = FindFirstFileA(path.c_str(), &data);
    SetThreadErrorMode(previous, nullptr);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    return true;
  }

  std::string ReadProfileString(const std::string& file, const std::string& section,
                                const std::string& key, const std::string& default_value) override {
    char buffer[2048];
    const DWORD length = GetPrivateProfileStringA(section.c_str(), key.c_str(),
                                                  default_value.c_str(), buffer, sizeof buffer,
                                                  file.c_str());
    return std::string(buffer, length);
  }

  std::optional<FixedFileVersion> ReadFixedFileVersion(const std::string& path) override {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    if (size == 0) return std::nullopt;
    std::vector<char> data(size);
    if (!GetFileVersionInfoA(path.c_str(), 0, size, data.data())) RaiseOSError();

    void* fixed = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(data.data(), "\\", &fixed, &length) ||
        length < sizeof(VS_FIXEDFILEINFO)) {
      return std::nullopt;
    }
    const auto* info = static_cast<const VS_FIXEDFILEINFO*>(fixed);
    if (info->dwSignature != 0xFEEF04BD) return std::nullopt;
    return FixedFileVersion{info->dwFileVersionMS, info->dwFileVersionLS};
  }

  std::unique_ptr<ParamsKey> OpenParamsKey() override { return platform::OpenParamsKey(); }
  bool ParamsKeyExists() override { return platform::ParamsKeyExists(); }
  void CreateParamsKey(int32_t port, const std::string& password) override {
    platform::CreateParamsKey(port, password);
  }
  bool DeleteParamsAndProductKeys() override { return platform::DeleteParamsAndProductKeys(); }

  std::unique_ptr<ServiceManager> OpenServiceManager() override {
    return platform::OpenServiceManager();
  }
  void ShowMessage(MessageKind kind, const std::string& caption, const std::string& text) override {
    platform::ShowMessage(kind, caption, text);
  }
  bool ApplicationErrorsShowAddress() override { return true; }

  bool DiskSpace(char letter, int64_t* free_bytes, int64_t* total_bytes) override {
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

  int32_t ServiceState(const std::string& machine, const std::string& name) override {
    return QueryServiceState(machine, name);
  }

  bool RunningProcesses(std::vector<std::string>* names) override {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    ScopedHandle owner(snapshot);

    // The idle process has no executable; it is always listed, and first, under this name.
    names->assign(1, "System Idle Process");
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more;
         more = Process32Next(snapshot, &entry)) {
      if (entry.th32ProcessID != 0) names->push_back(AfterLastBackslash(entry.szExeFile));
    }
    return true;
  }

  // The service manager answers at once.
  std::unique_ptr<ServiceStates> OpenServiceStates(asio::io_context& loop) override {
    return std::make_unique<ServiceStatesAtOnce>(
        loop, [](const std::string& name) { return QueryServiceState("", name); });
  }

  // SO_REUSEADDR would let another program take over the port.
  bool ReuseListenerAddress() override { return false; }
  const char* SocketErrorPrefix() override { return "Windows socket error"; }
  int MaxConnectionsForDescriptors() override { return INT_MAX; }
  int ConnectionSendBufferSize() override { return 0; }

 private:
  EventLogApi& event_log_;
};

}  // namespace

std::unique_ptr<System> NewSystem(EventLogApi* event_log) {
  return std::make_unique<WindowsSystem>(event_log);
}

}  // namespace pollwick::platform
