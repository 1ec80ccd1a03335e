// Windows error codes to the agent's error types, in one place.
#ifndef POLLWICK_PLATFORM_WIN32_WIN_ERROR_H_
#define POLLWICK_PLATFORM_WIN32_WIN_ERROR_H_

#include <windows.h>

#include <string>

namespace pollwick::platform {

// The system's message for `code`, without its trailing line break.
std::string SystemErrorText(DWORD code);

// "System Error.  Code: %d.\r\n%s" for `code`.
std::string OSErrorText(DWORD code);

// Throws EOSError for `code` (GetLastError() by default).
[[noreturn]] void RaiseOSError(DWORD code = GetLastError());

}  // namespace pollwick::platform

#endif  // POLLWICK_PLATFORM_WIN32_WIN_ERROR_H_
