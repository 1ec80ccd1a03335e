// A reader of profile (INI) files with the Windows profile rules, for counters.defs and the
// config file.
#ifndef POLLWICK_PLATFORM_LINUX_PROFILE_H_
#define POLLWICK_PLATFORM_LINUX_PROFILE_H_

#include <optional>
#include <string>
#include <string_view>

namespace pollwick::platform {

// The value of `key` in `section` of the profile text `content`: the first section whose
// name matches and the first key in it, both without regard to ASCII case; names and value
// trimmed of blanks; a value enclosed in matching quotes loses them; at most 2047 bytes.
// nullopt when the section or key is missing.
std::optional<std::string> FindProfileValue(std::string_view content, std::string_view section,
                                            std::string_view key);

// The whole file, or nullopt when it cannot be read.
std::optional<std::string> ReadWholeFile(const std::string& path);

}  // namespace pollwick::platform

#endif  // POLLWICK_PLATFORM_LINUX_PROFILE_H_
