// Scoped restorers of the process-wide state that Linux tests change: the root directory,
// config file and event sinks, and environment variables.
#ifndef POLLWICK_PLATFORM_LINUX_TESTING_SCOPED_CONFIG_H_
#define POLLWICK_PLATFORM_LINUX_TESTING_SCOPED_CONFIG_H_

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "platform/linux/config.h"
#include "platform/linux/event_sinks.h"

namespace pollwick::platform::testing {

// What applying a command line sets: starts from the default root and config file (or
// `settings`), keeps the event sinks in effect, and puts back all three when it goes.
class ScopedConfig {
 public:
  explicit ScopedConfig(const ConfigSettings& settings = {})
      : saved_(CurrentConfigSettings()), saved_sinks_(CurrentEventSinkChoice()) {
    SetConfigSettings(settings);
  }
  ~ScopedConfig() {
    SetConfigSettings(saved_);
    SetEventSinkChoice(std::move(saved_sinks_));
  }
  ScopedConfig(const ScopedConfig&) = delete;
  ScopedConfig& operator=(const ScopedConfig&) = delete;

 private:
  ConfigSettings saved_;
  EventSinkChoice saved_sinks_;
};

// Sets or removes environment variables; each gets its first saved value back at the end.
class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) Put(name, value ? value->c_str() : nullptr);
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  // `value` nullptr removes the variable.
  void Set(const std::string& name, const char* value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
    }
    Put(name, value);
  }

 private:
  static void Put(const std::string& name, const char* value) {
    if (value != nullptr) {
      setenv(name.c_str(), value, 1);
    } else {
      unsetenv(name.c_str());
    }
  }

  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace pollwick::platform::testing

#endif  // POLLWICK_PLATFORM_LINUX_TESTING_SCOPED_CONFIG_H_
