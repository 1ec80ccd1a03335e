#include "platform/listener_options.h"

namespace pollwick::platform {

bool ReuseListenerAddress() { return false; }

const char* SocketErrorPrefix() { return "Windows socket error"; }

}  // namespace pollwick::platform
