/*
 * Parses /proc texts without copying them: NextLine and NextField slice string_views off the front
 * of the caller's text, and ToNumber accepts a field only when all of it is a number. Each parser
 * walks lines, matches a name field and reads numbers at fixed field positions after it.
 * ProcessStat::name points into the text given to ParseProcessStat, so that text must outlive the
 * result.
 */
#include "platform/linux/proc_parse.h"

#include <charconv>

namespace pollwick::platform {
namespace {

// Blanks are only space and tab; line ends are left to NextLine, so a field never runs past its
// line.
constexpr std::string_view kBlanks = " \t";

// Splits off the next line of `text` (without its '\n').
std::string_view NextLine(std::string_view& text) {
  const size_t end = text.find('\n');
  const std::string_view line = text.substr(0, end);
  // A last line with no '\n' takes the rest of the text and leaves it empty, which ends the
  // callers' loops.
  text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  return line;
}

// Splits off the next blank-separated field of `text`; empty at the end.
std::string_view NextField(std::string_view& text) {
  const size_t start = text.find_first_not_of(kBlanks);
  if (start == std::string_view::npos) {
    text = {};
    return {};
  }
  text.remove_prefix(start);
  const size_t end = text.find_first_of(kBlanks);
  const std::string_view field = text.substr(0, end);
  // The rest keeps its leading blank; the next call skips it.
  text = end == std::string_view::npos ? std::string_view() : text.substr(end);
  return field;
}

template <typename T>
std::optional<T> ToNumber(std::string_view field, int base = 10) {
  T value{};
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value, base);
  // The whole field must parse: "12abc" stops at 'a', and from_chars takes no leading '+' or
  // blanks.
  if (error != std::errc() || end != field.data() + field.size() || field.empty()) {
    return std::nullopt;
  }
  return value;
}

// Reads the first `count` numbers of `fields` into `out`; false when one is missing or
// malformed.
bool ReadNumbers(std::string_view fields, uint64_t* const* out, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const std::optional<uint64_t> value = ToNumber<uint64_t>(NextField(fields));
    if (!value) return false;
    *out[i] = *value;
  }
  return true;
}

// Skips `count` fields of `fields`, then returns the next one as a number.
std::optional<uint64_t> NumberAfter(std::string_view fields, int count) {
  // `fields` is a copy, so each call counts from the same place. In FindDiskSectors the fields
  // after the name begin 2213 11 180236 512 5010 3311 248384; skipping 2 gives 180236 (sectors
  // read) and skipping 6 gives 248384 (sectors written).
  for (int i = 0; i < count; ++i) NextField(fields);
  return ToNumber<uint64_t>(NextField(fields));
}

}  // namespace

std::optional<CpuTimes> FindCpuTimes(std::string_view stat, int cpu) {
  // The whole name field is compared, so "cpu1" does not match a "cpu10" line.
  const std::string wanted = cpu < 0 ? "cpu" : "cpu" + std::to_string(cpu);
  while (!stat.empty()) {
    std::string_view fields = NextLine(stat);
    if (NextField(fields) != wanted) continue;
    CpuTimes t;
    // Kernels before 2.6.11 have no steal column; it then stays 0.
    uint64_t* const columns[] = {&t.user,   &t.nice, &t.system,  &t.idle,
                                 &t.iowait, &t.irq,  &t.softirq, &t.steal};
    // ReadNumbers works on its own copy of `fields`, so NumberAfter(fields, 7) below starts again
    // from the first column, skips the seven columns read here and takes the eighth, steal.
    if (!ReadNumbers(fields, columns, 7)) return std::nullopt;
    if (const auto steal = NumberAfter(fields, 7)) t.steal = *steal;
    return t;
  }
  return std::nullopt;
}

std::vector<int> CpuNumbers(std::string_view stat) {
  std::vector<int> numbers;
  while (!stat.empty()) {
    std::string_view fields = NextLine(stat);
    const std::string_view name = NextField(fields);
    // The size test leaves out the aggregate "cpu" line, and ToNumber drops any name whose tail is
    // not a number.
    if (name.size() > 3 && name.starts_with("cpu")) {
      if (const auto n = ToNumber<int>(name.substr(3))) numbers.push_back(*n);
    }
  }
  return numbers;
}

std::optional<uint64_t> FindNamedValue(std::string_view text, std::string_view key) {
  while (!text.empty()) {
    std::string_view line = NextLine(text);
    // The character after the key must be ':' or a blank, so "Commit" does not match
    // "CommitLimit:". Because the line must start with the key, "Cached" cannot match
    // "SwapCached".
    if (!line.starts_with(key) || line.size() == key.size()) continue;
    const char next = line[key.size()];
    if (next != ':' && next != ' ') continue;
    // Only the first field after the key is parsed, so a unit such as "kB" is ignored.
    line.remove_prefix(key.size() + 1);
    return ToNumber<uint64_t>(NextField(line));
  }
  return std::nullopt;
}

std::optional<double> ParseUptime(std::string_view uptime) {
  const std::string_view field = NextField(uptime);
  double seconds = 0;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), seconds);
  if (error != std::errc() || end != field.data() + field.size() || field.empty()) {
    return std::nullopt;
  }
  return seconds;
}

std::optional<uint64_t> ParseLoadavgThreads(std::string_view loadavg) {
  // Skips the three load averages; the fourth field is "running/total", and the part after the
  // slash is returned.
  for (int i = 0; i < 3; ++i) NextField(loadavg);
  const std::string_view entities = NextField(loadavg);
  const size_t slash = entities.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  return ToNumber<uint64_t>(entities.substr(slash + 1));
}

std::optional<ProcessStat> ParseProcessStat(std::string_view stat) {
  const size_t open = stat.find('(');
  // The last ')' ends the name, so a name that holds blanks or parentheses stays whole.
  const size_t close = stat.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return std::nullopt;
  }
  ProcessStat result;
  result.name = stat.substr(open + 1, close - open - 1);
  // Fields after the name, counted from the state (field 3 of proc(5)).
  std::string_view fields = stat.substr(close + 1);
  std::string_view field;
  // Index 0 is the state, field 3, so index i is field i+3: 11 is utime (14), 12 stime (15), 19
  // starttime (22) and 21 rss (24). Other fields are not parsed, so a value such as -1 in them
  // does no harm.
  for (int index = 0; !(field = NextField(fields)).empty(); ++index) {
    uint64_t* target = index == 11   ? &result.user_ticks
                       : index == 12 ? &result.system_ticks
                       : index == 19 ? &result.start_ticks
                       : index == 21 ? &result.rss_pages
                                     : nullptr;
    if (!target) continue;
    const std::optional<uint64_t> value = ToNumber<uint64_t>(field);
    if (!value) return std::nullopt;
    *target = *value;
    // Returns as soon as rss is read; a line that ends earlier drops out of the loop and yields
    // nullopt.
    if (index == 21) return result;
  }
  return std::nullopt;
}

std::optional<uint64_t> FindDiskSectors(std::string_view diskstats, std::string_view device) {
  while (!diskstats.empty()) {
    std::string_view fields = NextLine(diskstats);
    NextField(fields);  // major
    NextField(fields);  // minor
    if (NextField(fields) != device) continue;
    const std::optional<uint64_t> read = NumberAfter(fields, 2);
    const std::optional<uint64_t> written = NumberAfter(fields, 6);
    if (!read || !written) return std::nullopt;
    return *read + *written;
  }
  return std::nullopt;
}

std::vector<std::string> DiskNames(std::string_view diskstats) {
  std::vector<std::string> names;
  while (!diskstats.empty()) {
    std::string_view fields = NextLine(diskstats);
    NextField(fields);
    NextField(fields);
    const std::string_view name = NextField(fields);
    if (!name.empty()) names.emplace_back(name);
  }
  return names;
}

namespace {

// Splits a /proc/net/dev line into the interface name and the figures after its colon.
bool SplitInterfaceLine(std::string_view line, std::string_view* name, std::string_view* rest) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view head = line.substr(0, colon);
  *name = NextField(head);
  *rest = line.substr(colon + 1);
  // The text before the colon must be one name, so the header lines, which have no colon, are
  // never taken for interfaces.
  return !name->empty() && NextField(head).empty();
}

}  // namespace

std::optional<uint64_t> FindInterfaceBytes(std::string_view net_dev, std::string_view name) {
  while (!net_dev.empty()) {
    std::string_view interface, fields;
    if (!SplitInterfaceLine(NextLine(net_dev), &interface, &fields) || interface != name) {
      continue;
    }
    const std::optional<uint64_t> received = NumberAfter(fields, 0);
    // Field 0 is received bytes; the eight receive columns come before the transmit bytes, so sent
    // bytes is the field after skipping 8.
    const std::optional<uint64_t> sent = NumberAfter(fields, 8);
    if (!received || !sent) return std::nullopt;
    return *received + *sent;
  }
  return std::nullopt;
}

std::vector<std::string> InterfaceNames(std::string_view net_dev) {
  std::vector<std::string> names;
  while (!net_dev.empty()) {
    std::string_view interface, fields;
    if (SplitInterfaceLine(NextLine(net_dev), &interface, &fields)) names.emplace_back(interface);
  }
  return names;
}

uint64_t CountEstablishedTcp(std::string_view net_tcp) {
  constexpr int kEstablished = 0x01, kCloseWait = 0x08;
  uint64_t count = 0;
  NextLine(net_tcp);  // column titles
  while (!net_tcp.empty()) {
    std::string_view fields = NextLine(net_tcp);
    for (int i = 0; i < 3; ++i) NextField(fields);  // slot, local and remote address
    // The state is hexadecimal ("0A", "08"). A malformed state gives nullopt, which equals neither
    // constant and is not counted.
    const std::optional<int> state = ToNumber<int>(NextField(fields), 16);
    if (state == kEstablished || state == kCloseWait) ++count;
  }
  return count;
}

}  // namespace pollwick::platform
