// Who this process is, for the rest of the folder: the executable's path and the computer's
// name.
#include <unistd.h>

#include <climits>

#include "platform/linux/native.h"
#include "support/errors.h"

namespace pollwick::platform {

std::string ExecutablePath() {
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n < 0) throw EOSError("Cannot read /proc/self/exe");
  return std::string(buffer, static_cast<size_t>(n));
}

std::string LocalComputerName() {
  char host[HOST_NAME_MAX + 1] = {};
  gethostname(host, sizeof host - 1);  // as on Windows, the outcome is not examined
  std::string name(host);
  name = name.substr(0, name.find('.')).substr(0, 15);
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

}  // namespace pollwick::platform
