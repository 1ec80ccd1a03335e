#include "platform/listener_options.h"

namespace pollwick::platform {

bool ReuseListenerAddress() { return true; }

const char* SocketErrorPrefix() { return "Socket error"; }

}  // namespace pollwick::platform
