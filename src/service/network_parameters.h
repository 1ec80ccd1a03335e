// The parameters that say where and to whom the agent listens, read and checked at start.
#ifndef POLLWICK_SERVICE_NETWORK_PARAMETERS_H_
#define POLLWICK_SERVICE_NETWORK_PARAMETERS_H_

#include <cstdint>

#include "platform/parameters.h"
#include "service/listener.h"

namespace pollwick {

// `port`, when it is 1 to 65535. Throws EPollwickError for any other value (0 included: it
// would listen on a port nobody knows).
uint16_t CheckedPort(int32_t port);

// `listen`, `allowed_hosts`, `max_connections` (at least 1) and `idle_timeout` (seconds, 0
// for none); a value that is absent keeps its default. Throws EPollwickError (or
// ERegistryException for a value of the wrong type) naming the value that is not valid.
TListenerSettings ReadListenerSettings(platform::ParamsKey& key);

}  // namespace pollwick

#endif  // POLLWICK_SERVICE_NETWORK_PARAMETERS_H_
