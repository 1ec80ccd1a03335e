// Feeds arbitrary bytes as the service name of a status request (command 5) to the check that
// stands before every call to the systemd manager, and as unit states to their mapping.
//
// Properties: a name is passed on exactly when it is a valid unit name by systemd's rules
// (after a bare name gets ".service"), not a template; the states map to one of the service
// state numbers or to none.
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "platform/linux/service_state.h"
#include "platform/system_info.h"

namespace {

using pollwick::fuzz::Check;
using namespace pollwick::platform;

constexpr std::string_view kUnitTypes[] = {"service",   "socket", "device", "mount",
                                           "automount", "swap",   "target", "path",
                                           "timer",     "slice",  "scope"};

// systemd's unit name rules, written apart from the agent's check: at most 255 bytes; a
// known type after the last "."; before it a non-empty name of letters, digits and ":-_.\",
// where an "@" (not the first byte) starts an instance, which must not be empty.
bool IsLoadableUnitName(std::string_view unit) {
  if (unit.empty() || unit.size() > 255) return false;
  const size_t dot = unit.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  bool known = false;
  for (std::string_view type : kUnitTypes) known = known || unit.substr(dot + 1) == type;
  if (!known) return false;
  const std::string_view name = unit.substr(0, dot);
  for (char c : name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') ||
                         std::string_view(":-_.\\@").find(c) != std::string_view::npos;
    if (!allowed) return false;
  }
  const size_t at = name.find('@');
  return at == std::string_view::npos || (at > 0 && at + 1 < name.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view requested = pollwick::fuzz::AsText(data, size);
  const std::string unit =
      std::string(requested) + (requested.find('.') == std::string_view::npos ? ".service" : "");
  const std::optional<std::string> passed = systemd::UnitNameFor(requested);
  Check(passed == (IsLoadableUnitName(unit) ? std::optional(unit) : std::nullopt),
        "exactly the valid unit names reach the bus");

  const size_t split = requested.find('\0');
  const int32_t state = systemd::StateFromUnitStates(
      requested.substr(0, split),
      split == std::string_view::npos ? std::string_view() : requested.substr(split + 1));
  Check(state == kNoServiceState || (state >= kServiceStopped && state <= kServiceRunning),
        "a state maps to a service state or to none");
  return 0;
}
