/*
 * Turns Windows error codes into text and into EOSError exceptions: the system's own message,
 * trimmed, under a fixed header that gives the code.
 */
#include "platform/win32/win_error.h"

#include "support/errors.h"

namespace pollwick::platform {

std::string SystemErrorText(DWORD code) {
  char* buffer = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the buffer and stores its address
  // through the pointer passed in, hence the cast of &buffer and the LocalFree below.
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                         FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ARGUMENT_ARRAY,
                     nullptr, code, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
  // A length of zero means no message was found, and the text is then empty.
  std::string text = length != 0 ? std::string(buffer, length) : std::string();
  if (buffer != nullptr) LocalFree(buffer);
  // System messages end in "\r\n" and sometimes a blank; "Access is denied.\r\n" becomes "Access
  // is denied.".
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

std::string OSErrorText(DWORD code) {
  // For code 5 this gives "System Error.  Code: 5.\r\n" followed by the system message.
  return "System Error.  Code: " + std::to_string(code) + ".\r\n" + SystemErrorText(code);
}

void RaiseOSError(DWORD code) { throw EOSError(OSErrorText(code)); }

}  // namespace pollwick::platform
