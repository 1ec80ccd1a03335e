/*
 * The Windows answers for the listening socket: no address reuse, no descriptor-based connection
 * limit, and the system's send buffer size.
 */
#include "platform/listener_options.h"

#include <climits>

namespace pollwick::platform {

bool ReuseListenerAddress() { return false; }

const char* SocketErrorPrefix() { return "Windows socket error"; }

int MaxConnectionsForDescriptors() { return INT_MAX; }

int ConnectionSendBufferSize() { return 0; }

}  // namespace pollwick::platform
