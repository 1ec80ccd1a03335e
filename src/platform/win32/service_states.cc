// The service manager of Windows answers state queries locally and at once.
#include "platform/service_states.h"

#include "platform/win32/native.h"

namespace pollwick::platform {

std::unique_ptr<ServiceStates> OpenServiceStates(asio::io_context& loop) {
  return std::make_unique<ServiceStatesAtOnce>(
      loop, [](const std::string& name) { return ServiceState("", name); });
}

}  // namespace pollwick::platform
