// Counter paths of the form "\\machine\Object(instance)\Counter".
#ifndef POLLWICK_PLATFORM_LINUX_COUNTER_PATH_H_
#define POLLWICK_PLATFORM_LINUX_COUNTER_PATH_H_

#include <optional>
#include <string>
#include <string_view>

namespace pollwick::platform {

struct CounterPath {
  std::string machine;                  // empty when the path has no machine part
  std::string object;                   // never empty
  std::optional<std::string> instance;  // as written, never empty when present
  std::string counter;                  // never empty, no backslash
};

// Parses a counter path; the machine part ("\\name") is optional. The path ends at its first
// NUL, as an ANSI string does. The instance runs from the "(" after the object to the last
// ")\" of the path, so it may itself hold parentheses. nullopt when malformed.
std::optional<CounterPath> ParseCounterPath(std::string_view path);

// True when `machine` names this computer: empty, "." or `computer_name` in any case.
bool IsLocalMachine(std::string_view machine, std::string_view computer_name);

// An instance written as "name#index" (the index-th of several instances of that name, the
// first being index 0); an instance without a "#digits" suffix has index 0.
struct IndexedInstance {
  std::string_view name;
  int index = 0;
};
IndexedInstance SplitInstanceIndex(std::string_view instance);

}  // namespace pollwick::platform

#endif  // POLLWICK_PLATFORM_LINUX_COUNTER_PATH_H_
