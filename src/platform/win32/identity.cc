// Who this process is, for the rest of the folder: the executable's path.
#include <windows.h>

#include <vector>

#include "platform/win32/native.h"
#include "platform/win32/win_error.h"

namespace pollwick::platform {

std::string ExecutablePath() {
  std::vector<char> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) RaiseOSError();
    if (n < buffer.size()) return std::string(buffer.data(), n);
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace pollwick::platform
