// Files the agent looks at: its own executable and what lies beside it.
#ifndef POLLWICK_PLATFORM_FILES_H_
#define POLLWICK_PLATFORM_FILES_H_

#include <string>

namespace pollwick::platform {

// Full path of the running executable.
std::string ExecutablePath();

// The file name of the running executable with its extension ("pollwick.exe").
std::string ExecutableFileName();

// `file_name` in the directory of the running executable, joined with exactly one
// directory separator.
std::string FileBesideExecutable(const std::string& file_name);

// True when a directory search for `path` finds an entry of any kind (a directory counts).
// Never prompts, also for a drive without media.
bool FileExists(const std::string& path);

// One value of a profile (INI) file, with the profile rules: section and key matched without
// regard to case, enclosing quotes removed, at most 2047 characters, `default_value` when the
// file, section or key is missing; a key present with an empty value gives "".
std::string ReadProfileString(const std::string& file, const std::string& section,
                              const std::string& key, const std::string& default_value);

}  // namespace pollwick::platform

#endif  // POLLWICK_PLATFORM_FILES_H_
