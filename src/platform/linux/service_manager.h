// The Linux service manager: the systemd unit file under the root directory, enabled and
// disabled through the systemd manager on the system bus when systemd runs.
#ifndef POLLWICK_PLATFORM_LINUX_SERVICE_MANAGER_H_
#define POLLWICK_PLATFORM_LINUX_SERVICE_MANAGER_H_

#include <memory>
#include <string>

#include "platform/service_manager.h"

namespace pollwick::platform {

// Whether the unit is enabled and disabled through systemd.
enum class UnitEnabling {
  kNone,       // only the file is written or removed
  kSystemBus,  // Manager.EnableUnitFiles / DisableUnitFiles and Reload on the system bus
};

// The manager for the unit file <root>/etc/systemd/system/pollwick.service. Throws EOSError
// when that file's directory cannot be created or written; changes nothing. With kSystemBus
// and the bus unreachable, the unit is written but not enabled, as with kNone.
//
// OpenServiceManager() is this with the root directory in effect, and kSystemBus when the
// root is "/" and the system was booted with systemd.
std::unique_ptr<ServiceManager> OpenUnitFileManager(const std::string& root, UnitEnabling enabling);

}  // namespace pollwick::platform

#endif  // POLLWICK_PLATFORM_LINUX_SERVICE_MANAGER_H_
