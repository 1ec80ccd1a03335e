// Linux error numbers to the agent's error texts and types, in one place.
#ifndef POLLWICK_PLATFORM_LINUX_OS_ERROR_H_
#define POLLWICK_PLATFORM_LINUX_OS_ERROR_H_

#include <string>
#include <string_view>

namespace pollwick::platform {

// The system's text for the errno value `error` ("No such file or directory").
std::string SystemErrorText(int error);

// "<what>: <system text of error>".
std::string ErrorWithReason(std::string_view what, int error);

// "System Error.  Code: <error>.\r\n<text>", `text` defaulting to SystemErrorText(error).
std::string OSErrorText(int error, std::string_view text = {});

// Throws EOSError with OSErrorText(error, text).
[[noreturn]] void RaiseOSError(int error, std::string_view text = {});

}  // namespace pollwick::platform

#endif  // POLLWICK_PLATFORM_LINUX_OS_ERROR_H_
