// The Linux agent's configuration file, in place of the registry: [Params] holds `port` and
// `password`, [Drives] maps drive letters to mount points (C=/ unless mapped otherwise).
//
// Every standard path lives under a root directory, "/" unless --root or POLLWICK_ROOT
// names another (tests install into a temporary root).
#ifndef POLLWICK_PLATFORM_LINUX_CONFIG_H_
#define POLLWICK_PLATFORM_LINUX_CONFIG_H_

#include <optional>
#include <string>
#include <string_view>

namespace pollwick::platform {

inline constexpr char kDefaultConfigPath[] = "/etc/pollwick/pollwick.conf";
// The directory that stands for the product key, and the config file's name in it.
inline constexpr char kConfigDirectory[] = "/etc/pollwick";
inline constexpr char kConfigFileName[] = "pollwick.conf";
// Where the install run writes the systemd unit.
inline constexpr char kUnitDirectory[] = "/etc/systemd/system";
inline constexpr char kUnitFileName[] = "pollwick.service";

// The root directory: absolute, without a trailing "/" (except "/" itself).
std::string RootDirectory();
// Sets the root directory; a relative `root` is taken from the current directory. The config
// file in use follows it unless SetConfigPath named one.
void SetRootDirectory(const std::string& root);
// `absolute_path` (starting with "/") under the root directory.
std::string UnderRoot(std::string_view absolute_path);

// The file in use: the one --config named, else kDefaultConfigPath under the root.
std::string ConfigPath();
void SetConfigPath(const std::string& path);

// The root directory and the file --config named, as one value: the defaults are root "/"
// and the config file under it. Setting them forgets the drive map read before.
struct ConfigSettings {
  std::string root = "/";
  std::optional<std::string> path;
};
ConfigSettings CurrentConfigSettings();
void SetConfigSettings(const ConfigSettings& settings);

// The mount point of drive `letter` ('C' to 'Z'): from [Drives] of the config file, "/" for
// C when the file maps nothing to C; nullopt for an unmapped letter.
std::optional<std::string> DriveMountPoint(char letter);

}  // namespace pollwick::platform

#endif  // POLLWICK_PLATFORM_LINUX_CONFIG_H_
