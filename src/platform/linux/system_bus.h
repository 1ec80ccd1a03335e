// Small owners of sd-bus objects and the connection to the system bus that both the service
// probe and the installer use to talk to the systemd manager.
#ifndef POLLWICK_PLATFORM_LINUX_SYSTEM_BUS_H_
#define POLLWICK_PLATFORM_LINUX_SYSTEM_BUS_H_

#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdlib>
#include <memory>

namespace pollwick::platform::systemd {

inline constexpr char kManagerService[] = "org.freedesktop.systemd1";
inline constexpr char kManagerPath[] = "/org/freedesktop/systemd1";
inline constexpr char kManagerInterface[] = "org.freedesktop.systemd1.Manager";

struct BusCloser {
  void operator()(sd_bus* bus) const { sd_bus_close_unref(bus); }
};
struct MessageUnref {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
struct Free {
  void operator()(char* text) const { free(text); }
};
using BusPtr = std::unique_ptr<sd_bus, BusCloser>;
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;

// An sd_bus_error that is freed on every path.
class BusError {
 public:
  BusError() = default;
  ~BusError() { sd_bus_error_free(&error_); }
  BusError(const BusError&) = delete;
  BusError& operator=(const BusError&) = delete;
  sd_bus_error* get() { return &error_; }

 private:
  sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

// Microseconds left until `deadline`; 0 once it has passed.
inline uint64_t MicrosecondsLeft(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
  return left > 0 ? static_cast<uint64_t>(left) : 0;
}

// Connects to the system bus (DBUS_SYSTEM_BUS_ADDRESS, else the standard socket) and runs
// the connection's set-up (authentication, Hello) until the bus accepts calls, at most until
// `deadline`: sd-bus would wait with its own, much longer timeout. nullptr when the bus
// cannot be reached in time.
inline BusPtr ConnectSystemBus(std::chrono::steady_clock::time_point deadline) {
  sd_bus* raw = nullptr;
  const int opened = sd_bus_open_system(&raw);
  BusPtr bus(raw);
  if (opened < 0) return nullptr;
  for (;;) {
    int r = sd_bus_is_ready(bus.get());
    if (r != 0) return r > 0 ? std::move(bus) : nullptr;
    r = sd_bus_process(bus.get(), nullptr);
    if (r < 0) return nullptr;
    if (r > 0) continue;
    const uint64_t left = MicrosecondsLeft(deadline);
    if (left == 0 || sd_bus_wait(bus.get(), left) < 0) return nullptr;
  }
}

}  // namespace pollwick::platform::systemd

#endif  // POLLWICK_PLATFORM_LINUX_SYSTEM_BUS_H_
