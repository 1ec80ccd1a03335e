/*
 * Windows file queries behind platform::System: the running executable's path and file name, a
 * file beside it, existence probes and profile (INI) values. The path functions start from
 * ExecutablePath, which raises an OS error when no path can be had. The probes report failure
 * through their result instead.
 */
#include "platform/win32/native.h"

#include <windows.h>

#include <vector>

#include "platform/win32/win_error.h"

namespace pollwick::platform {

std::string ExecutablePath() {
  std::vector<char> buffer(MAX_PATH);
  for (;;) {
    // GetModuleFileNameA returns the full buffer size when it cuts the path short, so only n below
    // the size proves a whole path. The buffer doubles from MAX_PATH (260, 520, 1040 and so on)
    // until the path fits.
    const DWORD n = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) RaiseOSError();
    if (n < buffer.size()) return std::string(buffer.data(), n);
    buffer.resize(buffer.size() * 2);
  }
}

std::string ExecutableFileName() {
  const std::string path = ExecutablePath();
  // Either separator counts; a path with neither is returned whole.
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FileBesideExecutable(const std::string& file_name) {
  std::string directory = ExecutablePath();
  // The directory ends at the last backslash that is a character of its own, not the second
  // byte of a double-byte character.
  const char* begin = directory.c_str();
  const char* end = begin + directory.size();
  const char* last_separator = nullptr;
  for (const char* p = begin; p < end; p = CharNextA(p)) {
    if (*p == '\\') last_separator = p;
  }
  if (last_separator == nullptr) return file_name;
  // Keeps the separator: C:\app\pollwick.exe and x.ini give C:\app\x.ini.
  directory.resize(static_cast<size_t>(last_separator - begin) + 1);
  return directory + file_name;
}

bool FileExists(const std::string& path) {
  // Per thread, so that a probe on another thread keeps its own mode.
  DWORD previous = 0;
  // SEM_FAILCRITICALERRORS turns the critical-error box for an empty drive into a plain failure.
  // The earlier mode is restored before the result is checked.
  SetThreadErrorMode(SEM_FAILCRITICALERRORS, &previous);
  WIN32_FIND_DATAA data;
  HANDLE search = FindFirstFileA(path.c_str(), &data);
  SetThreadErrorMode(previous, nullptr);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return true;
}

std::string ReadProfileString(const std::string& file, const std::string& section,
                              const std::string& key, const std::string& default_value) {
  char buffer[2048];
  const DWORD length = GetPrivateProfileStringA(section.c_str(), key.c_str(), default_value.c_str(),
                                                buffer, sizeof buffer, file.c_str());
  // length excludes the terminating NUL; a longer value is cut to 2047 characters so that it fits
  // the 2048-byte buffer.
  return std::string(buffer, length);
}

}  // namespace pollwick::platform
