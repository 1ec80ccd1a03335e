/*
 * Answers service-state queries on Linux by asking the systemd manager over the system bus.
 * ServiceState checks and completes the requested name, opens one SystemBus connection for the
 * query, and UnitState uses LoadUnit to get the unit's object path, then reads its LoadState and
 * ActiveState, which StateFromUnitStates maps to a state number. A single deadline covers
 * connecting and all three calls: before each call its timeout is set to the time that remains,
 * and a failure or an expired deadline gives kNoServiceState.
 */
#include "platform/linux/service_state.h"

#include <array>
#include <cstdlib>

#include "platform/linux/native.h"
#include "platform/linux/system_bus.h"
#include "platform/system_info.h"

namespace pollwick::platform {
namespace systemd {
namespace {

constexpr char kUnitInterface[] = "org.freedesktop.systemd1.Unit";

// The longest unit name systemd accepts, counted with the type suffix.
constexpr size_t kMaxUnitNameLength = 255;
constexpr std::array<std::string_view, 11> kUnitTypes = {"service",   "socket", "device", "mount",
                                                         "automount", "swap",   "target", "path",
                                                         "timer",     "slice",  "scope"};

// The characters allowed in a unit name prefix; '@' is handled apart because only its position is
// restricted.
bool IsUnitNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' ||
         c == '-' || c == '_' || c == '.' || c == '\\';
}

// Lets the next call wait at most until `deadline`; false when it has passed.
bool LimitNextCall(sd_bus* bus, Clock::time_point deadline) {
  const uint64_t left = MicrosecondsLeft(deadline);
  // The timeout stays set on the bus for later calls, so it is reset before each one; a zero
  // timeout would make sd-bus use its default, which is why a used-up deadline fails here instead.
  return left > 0 && sd_bus_set_method_call_timeout(bus, left) >= 0;
}

std::optional<std::string> LoadUnit(sd_bus* bus, const std::string& unit,
                                    Clock::time_point deadline) {
  if (!LimitNextCall(bus, deadline)) return std::nullopt;
  BusError error;
  sd_bus_message* raw_reply = nullptr;
  // LoadUnit also works for units not loaded yet, and the object path it returns is what the
  // property reads need.
  const int r = sd_bus_call_method(bus, kManagerService, kManagerPath, kManagerInterface,
                                   "LoadUnit", error.get(), &raw_reply, "s", unit.c_str());
  // The reply is owned before r is checked, so it is freed on every path.
  MessagePtr reply(raw_reply);
  if (r < 0) return std::nullopt;
  const char* path = nullptr;
  // The path points into the reply's memory, so it is copied before the reply is freed.
  if (sd_bus_message_read(reply.get(), "o", &path) < 0) return std::nullopt;
  return std::string(path);
}

std::optional<std::string> UnitProperty(sd_bus* bus, const std::string& path, const char* property,
                                        Clock::time_point deadline) {
  if (!LimitNextCall(bus, deadline)) return std::nullopt;
  BusError error;
  char* raw_value = nullptr;
  const int r = sd_bus_get_property_string(bus, kManagerService, path.c_str(), kUnitInterface,
                                           property, error.get(), &raw_value);
  // sd_bus_get_property_string allocates the string, and it is freed through Free.
  std::unique_ptr<char, Free> value(raw_value);
  if (r < 0 || value == nullptr) return std::nullopt;
  return std::string(value.get());
}

}  // namespace

std::optional<std::string> UnitNameFor(std::string_view requested) {
  std::string unit(requested);
  // For example, "sshd" becomes "sshd.service"; "foo.bar" keeps its dot and fails below because
  // "bar" is not a known type.
  if (unit.find('.') == std::string::npos) unit += ".service";
  // Checked after the suffix is added, so a 248-byte name that grows to 256 bytes is rejected.
  if (unit.size() > kMaxUnitNameLength) return std::nullopt;

  // The last dot splits the name: "a.b.service" gives the prefix "a.b" and the type "service".
  const size_t dot = unit.rfind('.');
  const std::string_view prefix = std::string_view(unit).substr(0, dot);
  const std::string_view type = std::string_view(unit).substr(dot + 1);
  if (prefix.empty()) return std::nullopt;
  bool known_type = false;
  for (std::string_view t : kUnitTypes) known_type = known_type || t == type;
  if (!known_type) return std::nullopt;

  for (char c : prefix) {
    if (!IsUnitNameCharacter(c) && c != '@') return std::nullopt;
  }
  // The first "@" separates template and instance; both must be non-empty.
  const size_t at = prefix.find('@');
  // With no '@', at is npos and at + 1 wraps around to 0, which never equals the non-empty prefix
  // size. "getty@.service" has at 5 and size 6, so it is rejected, and "@x.service" is rejected
  // because at is 0.
  if (at == 0 || at + 1 == prefix.size()) return std::nullopt;
  return unit;
}

int32_t StateFromUnitStates(std::string_view load_state, std::string_view active_state) {
  if (load_state != "loaded" && load_state != "masked" && load_state != "error" &&
      load_state != "bad-setting") {
    return kNoServiceState;
  }
  // A failed unit counts as stopped.
  if (active_state == "inactive" || active_state == "failed") return kServiceStopped;
  if (active_state == "activating") return kServiceStartPending;
  if (active_state == "deactivating") return kServiceStopPending;
  if (active_state == "active" || active_state == "reloading") return kServiceRunning;
  return kNoServiceState;
}

struct SystemBus::Connection {
  BusPtr bus;
};

SystemBus::SystemBus(Clock::time_point deadline) {
  BusPtr bus = ConnectSystemBus(deadline);
  // When the connection fails, connection_ stays null, so Connected() is false and each query
  // gives no state.
  if (bus) connection_ = std::make_unique<Connection>(Connection{std::move(bus)});
}

SystemBus::~SystemBus() = default;

int32_t SystemBus::UnitState(const std::string& unit, Clock::time_point deadline) {
  if (!connection_) return kNoServiceState;
  sd_bus* bus = connection_->bus.get();
  const std::optional<std::string> path = LoadUnit(bus, unit, deadline);
  if (!path) return kNoServiceState;
  const std::optional<std::string> load_state = UnitProperty(bus, *path, "LoadState", deadline);
  // Checked here so that no ActiveState call is spent on a unit that does not exist.
  if (!load_state || *load_state == "not-found") return kNoServiceState;
  const std::optional<std::string> active_state = UnitProperty(bus, *path, "ActiveState", deadline);
  if (!active_state) return kNoServiceState;
  return StateFromUnitStates(*load_state, *active_state);
}

}  // namespace systemd

int32_t ServiceState(const std::string& machine, const std::string& name) {
  if (!machine.empty()) return kNoServiceState;  // only this computer is asked
  const std::optional<std::string> unit =
      systemd::UnitNameFor(std::string_view(name).substr(0, name.find('\0')));
  // An empty name must not reach the manager: it would answer with the caller's own unit.
  if (!unit) return kNoServiceState;
  // A single deadline covers the connection and all the calls of this query.
  const systemd::Clock::time_point deadline = systemd::Clock::now() + systemd::kQueryBudget;
  systemd::SystemBus bus(deadline);
  return bus.UnitState(*unit, deadline);
}

}  // namespace pollwick::platform
