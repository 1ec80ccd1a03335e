/*
 * Reads the listener's network parameters from a parameters key and checks them, throwing
 * EPollwickError with a message that names the bad value.
 */
#include "service/network_parameters.h"

#include "support/errors.h"

namespace pollwick {
namespace {

// The integer `name` when present and at least `minimum`; `fallback` when absent.
int32_t ReadBoundedInteger(platform::ParamsKey& key, const std::string& name, int32_t minimum,
                           int32_t fallback) {
  // An absent value returns the fallback unchecked; only present values are compared with the
  // minimum.
  if (!key.HasValue(name)) return fallback;
  const int32_t value = key.ReadInteger(name);
  // For example max_connections 0 with minimum 1 gives "Invalid max_connections 0: it must be at
  // least 1".
  if (value < minimum) {
    throw EPollwickError("Invalid " + name + " " + std::to_string(value) +
                         ": it must be at least " + std::to_string(minimum));
  }
  return value;
}

}  // namespace

// 0 and 66784 both fail, e.g. "Invalid port 66784: it must be 1 to 65535".
uint16_t CheckedPort(int32_t port) {
  if (port < 1 || port > 65535) {
    throw EPollwickError("Invalid port " + std::to_string(port) + ": it must be 1 to 65535");
  }
  return static_cast<uint16_t>(port);
}

TListenerSettings ReadListenerSettings(platform::ParamsKey& key) {
  TListenerSettings settings;
  settings.addresses = ParseListenAddresses(key.ReadText("listen"));
  settings.allowed_hosts = TAllowedHosts::Parse(key.ReadText("allowed_hosts"));
  settings.max_connections = ReadBoundedInteger(key, "max_connections", 1, kDefaultMaxConnections);
  // The default's count goes through ReadBoundedInteger as a plain integer and comes back as
  // seconds; 0 is allowed.
  settings.idle_timeout = std::chrono::seconds(ReadBoundedInteger(
      key, "idle_timeout", 0, static_cast<int32_t>(kDefaultIdleTimeout.count())));
  return settings;
}

}  // namespace pollwick
