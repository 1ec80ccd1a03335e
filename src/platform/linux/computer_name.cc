#include <unistd.h>

#include <climits>

#include "platform/linux/native.h"
#include "platform/system_info.h"

namespace pollwick::platform {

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
