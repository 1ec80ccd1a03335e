// The Linux agent's configuration file, in place of the registry: [Params] holds `port` and
// `password`, [Drives] maps drive letters to mount points (C=/ unless mapped otherwise).
#ifndef POLLWICK_PLATFORM_LINUX_CONFIG_H_
#define POLLWICK_PLATFORM_LINUX_CONFIG_H_

#include <optional>
#include <string>

namespace pollwick::platform {

inline constexpr char kDefaultConfigPath[] = "/etc/pollwick/pollwick.conf";

// The file in use: kDefaultConfigPath unless --config named another.
std::string ConfigPath();
void SetConfigPath(const std::string& path);

// The mount point of drive `letter` ('C' to 'Z'): from [Drives] of the config file, "/" for
// C when the file maps nothing to C; nullopt for an unmapped letter.
std::optional<std::string> DriveMountPoint(char letter);

}  // namespace pollwick::platform

#endif  // POLLWICK_PLATFORM_LINUX_CONFIG_H_
