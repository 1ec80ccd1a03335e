// Installing on Linux writes the systemd unit; when systemd runs, the unit is enabled (and
// at uninstall disabled) by calls to the systemd manager over the system bus, as systemctl
// would make them, never by running a program.
#include "platform/linux/service_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <vector>

#include "platform/linux/config.h"
#include "platform/linux/install_files.h"
#include "platform/linux/os_error.h"
#include "platform/linux/native.h"
#include "platform/linux/system_bus.h"
#include "platform/linux/systemd_unit.h"
#include "support/errors.h"

namespace pollwick::platform {
namespace {

constexpr auto kConnectBudget = std::chrono::seconds(5);

constexpr char kServiceExists[] = "The specified service already exists.";
constexpr char kNoSuchService[] = "The specified service does not exist as an installed service.";

using systemd::BusError;
using systemd::BusPtr;
using systemd::kManagerInterface;
using systemd::kManagerPath;
using systemd::kManagerService;

// The system bus, or nullptr when it cannot be reached within kConnectBudget.
BusPtr ConnectSystemBus() {
  return systemd::ConnectSystemBus(std::chrono::steady_clock::now() + kConnectBudget);
}

// Calls a method of the systemd manager; throws EOSError with the manager's answer when the
// call fails.
template <typename... Arguments>
void CallManager(sd_bus* bus, const char* method, const char* types, Arguments... arguments) {
  BusError error;
  // No reply is asked for: the manager's answer to these calls carries nothing needed.
  const int r = sd_bus_call_method(bus, kManagerService, kManagerPath, kManagerInterface, method,
                                   error.get(), nullptr, types, arguments...);
  if (r < 0) {
    const sd_bus_error* e = error.get();
    RaiseOSError(-r, sd_bus_error_is_set(e) && e->message != nullptr ? e->message : "");
  }
}

// Throws EOSError unless the directory `path` could be created or written: the deepest
// existing one of it and its parents down from `root` must be a writable directory.
void CheckUnitDirectory(const std::string& root, std::string path) {
  // "path: reason", with the error number the system gave.
  const auto raise = [&path](int error) { RaiseOSError(error, ErrorWithReason(path, error)); };
  for (;;) {
    struct stat info;
    if (stat(path.c_str(), &info) == 0) {
      if (!S_ISDIR(info.st_mode)) raise(ENOTDIR);
      if (faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) != 0) raise(errno);
      return;
    }
    if (errno != ENOENT || path.size() <= root.size()) raise(errno);
    const size_t slash = path.rfind('/');
    path.resize(slash == 0 ? 1 : slash);  // "/" is the parent of "/etc"
  }
}

class UnitFileManager final : public ServiceManager {
 public:
  // `bus` null: the unit is not enabled, for the reason `not_enabled_because`.
  UnitFileManager(std::string root, BusPtr bus, std::string not_enabled_because)
      : root_(std::move(root)),
        bus_(std::move(bus)),
        not_enabled_because_(std::move(not_enabled_because)) {}

  void RegisterService() override {
    const std::string text = UnitFileText(ExecutablePath(), root_);
    ScopedFd directory = OpenUnitDirectory(/*create=*/true);
    if (!directory.valid()) RaiseOSError(errno);
    const int error = WriteNewFile(directory.get(), kUnitFileName, text, 0644);
    if (error == EEXIST) RaiseOSError(error, kServiceExists);
    if (error != 0) RaiseOSError(error);
    if (!bus_) {
      std::printf("The unit %s was written but not enabled: %s\n", UnitPath().c_str(),
                  not_enabled_because_.c_str());
      std::fflush(stdout);
      return;
    }
    try {
      CallManager(bus_.get(), "EnableUnitFiles", "asbb", 1, kUnitFileName, /*runtime=*/0,
                  /*force=*/0);
      CallManager(bus_.get(), "Reload", "");
    } catch (...) {
      // Leave the system as it was: no unit, no link to it.
      try {
        CallManager(bus_.get(), "DisableUnitFiles", "asb", 1, kUnitFileName, 0);
      } catch (...) {
      }
      unlinkat(directory.get(), kUnitFileName, 0);
      throw;
    }
  }

  void RemoveService() override {
    ScopedFd directory = OpenUnitDirectory(/*create=*/false);
    struct stat info;
    if (!directory.valid() ||
        fstatat(directory.get(), kUnitFileName, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) RaiseOSError(ENOENT, kNoSuchService);
      RaiseOSError(errno);
    }
    if (bus_) CallManager(bus_.get(), "DisableUnitFiles", "asb", 1, kUnitFileName, 0);
    if (unlinkat(directory.get(), kUnitFileName, 0) != 0) RaiseOSError(errno);
    if (bus_) {
      // The unit is gone and disabled either way; the manager forgets it at its next reload.
      try {
        CallManager(bus_.get(), "Reload", "");
      } catch (const EOSError&) {
      }
    }
  }

 private:
  ScopedFd OpenUnitDirectory(bool create) const {
    return OpenDirectory(root_, std::string_view(kUnitDirectory).substr(1), create);
  }
  std::string UnitPath() const {
    return (root_ == "/" ? "" : root_) + kUnitDirectory + "/" + kUnitFileName;
  }

  std::string root_;
  BusPtr bus_;
  std::string not_enabled_because_;
};

}  // namespace

std::unique_ptr<ServiceManager> OpenUnitFileManager(const std::string& root,
                                                    UnitEnabling enabling) {
  CheckUnitDirectory(root, (root == "/" ? "" : root) + kUnitDirectory);
  BusPtr bus;
  std::string not_enabled_because;
  if (enabling == UnitEnabling::kNone) {
    not_enabled_because = root == "/" ? "systemd is not running"
                                      : "it was installed under the root directory " + root;
  } else if (!(bus = ConnectSystemBus())) {
    not_enabled_because = "the system bus cannot be reached";
  }
  return std::make_unique<UnitFileManager>(root, std::move(bus), std::move(not_enabled_because));
}

std::unique_ptr<ServiceManager> OpenServiceManager() {
  const std::string root = RootDirectory();
  const bool systemd = root == "/" && sd_booted() > 0;
  return OpenUnitFileManager(root, systemd ? UnitEnabling::kSystemBus : UnitEnabling::kNone);
}

void ShowMessage(MessageKind kind, const std::string& /*caption*/, const std::string& text) {
  std::FILE* stream = kind == MessageKind::kError ? stderr : stdout;
  std::fputs(text.c_str(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

}  // namespace pollwick::platform
