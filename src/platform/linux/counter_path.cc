/*
 * Splits a counter path into machine, object, optional instance and counter by consuming it from
 * the front, and splits "name#index" instances; IsLocalMachine then decides whether the machine
 * part names this computer.
 */
#include "platform/linux/counter_path.h"
#include "support/ascii.h"

#include <charconv>

namespace pollwick::platform {

std::optional<CounterPath> ParseCounterPath(std::string_view path) {
  path = path.substr(0, path.find('\0'));
  CounterPath result;
  if (path.starts_with("\\\\")) {
    path.remove_prefix(2);
    const size_t end = path.find('\\');
    if (end == std::string_view::npos || end == 0) return std::nullopt;
    result.machine = path.substr(0, end);
    path.remove_prefix(end);
  }
  if (!path.starts_with('\\')) return std::nullopt;
  path.remove_prefix(1);

  const size_t object_end = path.find_first_of("(\\");
  if (object_end == std::string_view::npos || object_end == 0) return std::nullopt;
  result.object = path.substr(0, object_end);
  path.remove_prefix(object_end);

  // `path` is not empty here, since it starts at the "(" or "\" found above. For
  // "((sd-pam))\Working Set" the last ")\" is at 9, giving the instance "(sd-pam)"; close < 2
  // rejects an empty "()\".
  if (path.front() == '(') {
    const size_t close = path.rfind(")\\");
    if (close == std::string_view::npos || close < 2) return std::nullopt;
    result.instance = std::string(path.substr(1, close - 1));
    path.remove_prefix(close + 1);
  }
  // Without an instance this skips the "\" that ended the object.
  path.remove_prefix(1);  // the backslash before the counter
  if (path.empty() || path.find('\\') != std::string_view::npos) return std::nullopt;
  result.counter = path;
  return result;
}

bool IsLocalMachine(std::string_view machine, std::string_view computer_name) {
  return machine.empty() || machine == "." || EqualIgnoringAsciiCase(machine, computer_name);
}

IndexedInstance SplitInstanceIndex(std::string_view instance) {
  const size_t hash = instance.rfind('#');
  if (hash == std::string_view::npos || hash + 1 == instance.size()) return {instance, 0};
  const std::string_view digits = instance.substr(hash + 1);
  int index = 0;
  // from_chars accepts a leading '-', so signs are rejected here, as are trailing non-digits and
  // values too large for int; each such case keeps the whole text with index 0.
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
  if (error != std::errc() || end != digits.data() + digits.size() || digits[0] == '-' ||
      digits[0] == '+') {
    return {instance, 0};
  }
  return {instance.substr(0, hash), index};
}

}  // namespace pollwick::platform
