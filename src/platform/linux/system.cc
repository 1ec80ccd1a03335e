// The Linux system behind platform::System.
#include "platform/system.h"

#include <sys/resource.h>

#include <algorithm>
#include <climits>

#include "platform/linux/native.h"

namespace pollwick::platform {
namespace {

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
  uint16_t SystemDefaultLangID() override { return platform::SystemDefaultLangID(); }
  bool IsWindowsNt4() override { return false; }
  char DecimalSymbol() override { return platform::DecimalSymbol(); }

  std::string ExecutablePath() override { return platform::ExecutablePath(); }
  std::string ExecutableFileName() override { return platform::ExecutableFileName(); }
  std::string FileBesideExecutable(const std::string& file_name) override {
    return platform::FileBesideExecutable(file_name);
  }
  bool FileExists(const std::string& path) override { return platform::FileExists(path); }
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
    return platform::DiskSpace(letter, free_bytes, total_bytes);
  }
  int32_t ServiceState(const std::string& machine, const std::string& name) override {
    return platform::ServiceState(machine, name);
  }
  bool RunningProcesses(std::vector<std::string>* names) override {
    return platform::RunningProcesses(names);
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
