// The systemd unit that runs the agent as a service.
#ifndef POLLWICK_PLATFORM_LINUX_SYSTEMD_UNIT_H_
#define POLLWICK_PLATFORM_LINUX_SYSTEMD_UNIT_H_

#include <string>

namespace pollwick::platform {

// The text of pollwick.service for the agent at `executable` (an absolute path): a
// Type=notify service restarted on failure, wanted by multi-user.target, with the
// sandboxing options under which every command of the agent still works as root. When
// `root` is not "/", the agent is started with `--root <root>` to find its config there.
// Throws EOSError (EINVAL) when a path holds characters that systemd does not accept there:
// in the executable's path control characters, quotes and backslashes.
std::string UnitFileText(const std::string& executable, const std::string& root);

}  // namespace pollwick::platform

#endif  // POLLWICK_PLATFORM_LINUX_SYSTEMD_UNIT_H_
