// Service states on Linux: the systemd manager asked over the system bus. ServiceState()
// (platform/system_info.h) is built from these pieces; tests and benchmarks use them directly.
#ifndef POLLWICK_PLATFORM_LINUX_SERVICE_STATE_H_
#define POLLWICK_PLATFORM_LINUX_SERVICE_STATE_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pollwick::platform::systemd {

using Clock = std::chrono::steady_clock;

// Everything one state query may take: connecting, authenticating and the calls. A bus or
// manager that does not answer in time gives no state rather than stalling the agent.
inline constexpr std::chrono::milliseconds kQueryBudget{2000};

// The unit asked about for a requested service name: a name without "." gets ".service".
// Nullopt when the result breaks systemd's unit-name rules (characters, at most 255 bytes,
// a known type suffix) or is a template ("name@.service"), which cannot be loaded.
std::optional<std::string> UnitNameFor(std::string_view requested);

// The service state number (platform/system_info.h) for a unit's LoadState and ActiveState.
// A unit that is masked or whose file failed to load (error, bad-setting) still has a real
// runtime state, so those map by ActiveState like loaded units; not-found and load states
// this code does not know give no state.
int32_t StateFromUnitStates(std::string_view load_state, std::string_view active_state);

// A client connection to the system bus (DBUS_SYSTEM_BUS_ADDRESS, else the standard socket).
// Not thread-safe; use one per thread.
class SystemBus {
 public:
  // Connects and waits until the bus has accepted the client, at most until `deadline`.
  explicit SystemBus(Clock::time_point deadline);
  ~SystemBus();
  SystemBus(const SystemBus&) = delete;
  SystemBus& operator=(const SystemBus&) = delete;

  bool Connected() const { return connection_ != nullptr; }

  // State number of `unit` (a valid unit name): Manager.LoadUnit, then the unit's LoadState
  // and ActiveState. -1 on every failure, when not connected, and past `deadline`.
  int32_t UnitState(const std::string& unit, Clock::time_point deadline);

 private:
  struct Connection;
  std::unique_ptr<Connection> connection_;
};

}  // namespace pollwick::platform::systemd

#endif  // POLLWICK_PLATFORM_LINUX_SERVICE_STATE_H_
