// The Linux system behind platform::System: language and decimal symbol from the locale
// environment, drive space through the [Drives] map and statvfs, processes from /proc. The
// larger parts (counters, events, parameters, the service manager and service states) live
// in files of their own and are reached through native.h.
#include "platform/system.h"

#include <langinfo.h>
#include <locale.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unicode/uloc.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/linux/config.h"
#include "platform/linux/native.h"
#include "platform/linux/proc_processes.h"

namespace pollwick::platform {
namespace {

constexpr uint16_t kEnglishUnitedStates = 0x0409;

// The locale that names the user's language: the first of LC_ALL, LC_MESSAGES and LANG that
// is set and not empty.
std::string_view MessagesLocale() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value && *value) return value;
  }
  return {};
}

// True for the locales that say nothing about a language: C and POSIX with any encoding.
bool IsNeutralLocale(std::string_view locale) {
  const std::string_view name = locale.substr(0, locale.find_first_of(".@"));
  return name.empty() || name == "C" || name == "POSIX";
}

// RLIMIT_NOFILE less the agent's own descriptors: standard streams, the event loop,
// listening sockets, the event sink, /proc files and the system bus while a command runs.
int ConnectionsWithinDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur > static_cast<rlim_t>(INT_MAX)) {
    return INT_MAX;
  }
  const int total = static_cast<int>(limit.rlim_cur);
  return std::max(1, total - std::min(32, total / 2));
}

class LinuxSystem final : public System {
 public:
  explicit LinuxSystem(EventLogApi* event_log)
      : event_log_(event_log != nullptr ? *event_log : SystemEventLog()) {}

  CounterApi& Counters() override { return SystemCounterApi(); }
  EventLogApi& EventLog() override { return event_log_; }

  std::string LocalComputerName() override { return platform::LocalComputerName(); }

  uint16_t SystemDefaultLangID() override {
    const std::string locale(MessagesLocale());
    if (IsNeutralLocale(locale)) return kEnglishUnitedStates;
    char canonical[ULOC_FULLNAME_CAPACITY];
    UErrorCode error = U_ZERO_ERROR;
    uloc_canonicalize(locale.c_str(), canonical, sizeof canonical, &error);
    if (U_FAILURE(error) || error == U_STRING_NOT_TERMINATED_WARNING) return kEnglishUnitedStates;
    const uint32_t lcid = uloc_getLCID(canonical);
    return lcid == 0 ? kEnglishUnitedStates : static_cast<uint16_t>(lcid & 0xFFFF);
  }

  bool IsWindowsNt4() override { return false; }

  char DecimalSymbol() override {
    // A locale object of its own: the process's global locale stays as it is.
    const locale_t numeric = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
    if (numeric == static_cast<locale_t>(0)) return '.';
    const char* radix = nl_langinfo_l(RADIXCHAR, numeric);
    // A symbol of more than one byte (such as U+066B in UTF-8) has no single-byte form.
    const char symbol = radix && std::strlen(radix) == 1 ? radix[0] : '.';
    freelocale(numeric);
    return symbol;
  }

  std::string ExecutablePath() override { return platform::ExecutablePath(); }

  std::string ExecutableFileName() override {
    const std::string path = ExecutablePath();
    return path.substr(path.rfind('/') + 1);
  }

  std::string FileBesideExecutable(const std::string& file_name) override {
    std::string directory = ExecutablePath();
    directory.erase(directory.rfind('/') + 1);  // keeps the separator, also for "/"
    return directory + file_name;
  }

  bool FileExists(const std::string& path) override {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
  }

  std::string ReadProfileString(const std::string& file, const std::string& section,
                                const std::string& key, const std::string& default_value) override {
    return platform::ReadProfileString(file, section, key, default_value);
  }
  std::optional<FixedFileVersion> ReadFixedFileVersion(const std::string& path) override {
    return platform::ReadFixedFileVersion(path);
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
  bool ApplicationErrorsShowAddress() override { return false; }

  bool DiskSpace(char letter, int64_t* free_bytes, int64_t* total_bytes) override {
    const std::optional<std::string> mount_point = DriveMountPoint(letter);
    struct statvfs info;
    if (!mount_point || statvfs(mount_point->c_str(), &info) != 0) return false;
    *free_bytes = static_cast<int64_t>(info.f_bavail * info.f_frsize);
    *total_bytes = static_cast<int64_t>(info.f_blocks * info.f_frsize);
    return true;
  }

  int32_t ServiceState(const std::string& machine, const std::string& name) override {
    return platform::ServiceState(machine, name);
  }

  // Process id 0 has no entry in /proc, so the list holds no "System Idle Process".
  bool RunningProcesses(std::vector<std::string>* names) override {
    std::vector<ProcessEntry> processes;
    if (!ScanProcesses(&processes)) return false;
    names->clear();
    names->reserve(processes.size());
    for (ProcessEntry& process : processes) names->push_back(std::move(process.name));
    return true;
  }

  std::unique_ptr<ServiceStates> OpenServiceStates(asio::io_context& loop) override {
    return platform::OpenServiceStates(loop);
  }

  // A restarted agent binds while connections of the last run linger in TIME_WAIT.
  bool ReuseListenerAddress() override { return true; }
  const char* SocketErrorPrefix() override { return "Socket error"; }
  int MaxConnectionsForDescriptors() override { return ConnectionsWithinDescriptorLimit(); }
  int ConnectionSendBufferSize() override { return 64 * 1024; }

 private:
  EventLogApi& event_log_;
};

}  // namespace

std::unique_ptr<System> NewSystem(EventLogApi* event_log) {
  return std::make_unique<LinuxSystem>(event_log);
}

}  // namespace pollwick::platform
