/*
 * Turns errno values into message text with strerror and builds the agent's error strings from it.
 * RaiseOSError throws an EOSError carrying OSErrorText's message.
 */
#include "platform/linux/os_error.h"

#include <cstring>

#include "support/errors.h"

namespace pollwick::platform {

std::string SystemErrorText(int error) { return std::strerror(error); }

std::string ErrorWithReason(std::string_view what, int error) {
  return std::string(what) + ": " + SystemErrorText(error);
}

// An empty text falls back to the system text, so OSErrorText(e) ends with SystemErrorText(e).
std::string OSErrorText(int error, std::string_view text) {
  return "System Error.  Code: " + std::to_string(error) + ".\r\n" +
         (text.empty() ? SystemErrorText(error) : std::string(text));
}

void RaiseOSError(int error, std::string_view text) { throw EOSError(OSErrorText(error, text)); }

}  // namespace pollwick::platform
