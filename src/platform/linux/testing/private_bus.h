// A private D-Bus daemon for tests: its own config and socket in a temp directory, a policy
// that allows everything. Stands in for the system bus through DBUS_SYSTEM_BUS_ADDRESS.
#ifndef POLLWICK_PLATFORM_LINUX_TESTING_PRIVATE_BUS_H_
#define POLLWICK_PLATFORM_LINUX_TESTING_PRIVATE_BUS_H_

#include <optional>
#include <string>

namespace pollwick::platform::testing {

class PrivateBus {
 public:
  // Starts dbus-daemon and waits (bounded) for its address. Throws std::runtime_error when
  // the daemon cannot be started.
  PrivateBus();
  // Stops the daemon (SIGTERM, then SIGKILL after a bounded wait), removes the directory.
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& Address() const { return address_; }
  // A fresh temp directory that is removed with the bus; tests put other sockets there.
  const std::string& Directory() const { return directory_; }

 private:
  void Stop();

  std::string directory_;
  std::string address_;
  int pid_ = -1;
};

// Sets an environment variable for the lifetime of the object, then restores it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_value_;
};

}  // namespace pollwick::platform::testing

#endif  // POLLWICK_PLATFORM_LINUX_TESTING_PRIVATE_BUS_H_
