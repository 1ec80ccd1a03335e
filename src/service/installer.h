// The install and uninstall runs of the executable, and the switches that choose them.
#ifndef POLLWICK_SERVICE_INSTALLER_H_
#define POLLWICK_SERVICE_INSTALLER_H_

#include <string>
#include <vector>

#include "platform/system.h"
#include "service/pollwick.h"

namespace pollwick {

struct TSwitches {
  bool install = false;
  bool uninstall = false;
  bool silent = false;
};

// An argument is a switch when it is "/" or "-" followed by the switch's name in any case;
// anything else is ignored.
TSwitches ParseSwitches(const std::vector<std::string>& arguments);

// Registers the service and runs the module's after-install handler. Shows the failure box
// (also when silent) or, unless silent, the success box. Returns the exit code: 0 when the
// service was installed, 1 when not.
int InstallRun(platform::System& system, TPollwick& module, bool silent);

// Removes the service and runs the module's after-uninstall handler; boxes and exit code as
// for the install run.
int UninstallRun(platform::System& system, TPollwick& module, bool silent);

}  // namespace pollwick

#endif  // POLLWICK_SERVICE_INSTALLER_H_
