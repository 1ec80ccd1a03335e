#include "platform/listener_options.h"

#include <sys/resource.h>

#include <algorithm>
#include <climits>

namespace pollwick::platform {

bool ReuseListenerAddress() { return true; }

const char* SocketErrorPrefix() { return "Socket error"; }

int MaxConnectionsForDescriptors() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur > static_cast<rlim_t>(INT_MAX)) {
    return INT_MAX;
  }
  // The agent's own descriptors: standard streams, the event loop, listening sockets, the
  // event sink, /proc files and the system bus while a command runs.
  const int total = static_cast<int>(limit.rlim_cur);
  const int reserve = std::min(32, total / 2);
  return std::max(1, total - reserve);
}

int ConnectionSendBufferSize() { return 64 * 1024; }

}  // namespace pollwick::platform
