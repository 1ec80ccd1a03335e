// Feeds arbitrary bytes as the path of a counter query (command 8) on the real /proc layer,
// and their first eight bytes as a counter value to format.
//
// Properties: a path that parses is exactly its parts put together again; an instance index
// is the decimal suffix after the last "#"; the reply is a fixed-point or scientific number,
// NAN or INF, or the path with " - ERROR: " and a known status, and an add that failed is
// logged with that status; a counter that has a value after two collections is finite, a
// percentage within 0 to 100; a formatted value is within half a unit of its last digit.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>

#include "counters/counter_query.h"
#include "fuzz/fuzz_check.h"
#include "platform/linux/counter_catalogue.h"
#include "platform/linux/counter_path.h"
#include "platform/system.h"
#include "support/event_log.h"
#include "testing/fake_event_log.h"

namespace {

using pollwick::fuzz::Check;
using namespace pollwick::platform;

void CheckPathParts(std::string_view path) {
  const std::optional<CounterPath> parsed = ParseCounterPath(path);
  if (!parsed) return;
  std::string joined = parsed->machine.empty() ? "" : "\\\\" + parsed->machine;
  joined += "\\" + parsed->object;
  if (parsed->instance) joined += "(" + *parsed->instance + ")";
  joined += "\\" + parsed->counter;
  Check(joined == path.substr(0, path.find('\0')), "a parsed path is its parts joined");
  Check(!parsed->object.empty() && !parsed->counter.empty(), "object and counter are named");
  Check(!parsed->instance || !parsed->instance->empty(), "an instance is never empty");

  if (!parsed->instance) return;
  const std::string& instance = *parsed->instance;
  const IndexedInstance split = SplitInstanceIndex(instance);
  Check(split.index >= 0 && instance.starts_with(split.name), "an index splits off the end");
  if (split.name.size() == instance.size()) return;
  const std::string digits = instance.substr(split.name.size() + 1);
  Check(instance[split.name.size()] == '#' && !digits.empty() &&
            digits.find_first_not_of("0123456789") == std::string::npos &&
            std::strtoll(digits.c_str(), nullptr, 10) == split.index,
        "an index is the decimal suffix after the last #");
}

bool IsNumberReply(const std::string& reply) {
  static const std::regex number(
      "-?(0|[1-9][0-9]{0,14})\\.[0-9]{5}|-?[1-9](\\.[0-9]*[1-9])?E[0-9]+");
  return reply == "NAN" || reply == "INF" || reply == "-INF" || std::regex_match(reply, number);
}

bool IsKnownStatus(std::string_view hex) {
  for (const char* known :
       {"00000000", "800007D0", "800007D1", "C0000BB8", "C0000BB9", "C0000BC0"}) {
    if (hex == known) return true;
  }
  return false;
}

void CheckQueryReply(System& system, const std::string& path,
                     const pollwick::testing::FakeEventLog& log) {
  FmtCounterValue record;
  const std::string reply = pollwick::QueryCounter(system, record, '.', path);
  if (IsNumberReply(reply)) {
    Check(reply != "-0.00000", "zero has no sign");
    return;
  }
  const std::string error = path + " - ERROR: ";
  Check(reply.starts_with(error), "a reply is a number or the path's error text");
  const std::string code = reply.substr(error.size());
  Check(code.size() == 10 && code.starts_with("0x") && IsKnownStatus(code.substr(2)),
        "an error carries a known status");
  if (code == "0x00000000") return;
  bool logged = false;
  for (const std::string& text : log.Texts()) {
    // The path is client text: the event holds it cut to a fixed length.
    logged = logged ||
             text == "Pollwick Error: PDH.dll " + pollwick::ClipClientText("Add " + path) +
                         " - ERROR: " + code;
  }
  Check(logged, "a failed add is logged with its status");
}

// Two collections give rates and shares of time a value.
void CheckTwoCollections(System& system, const std::string& full_path) {
  CounterApi& api = system.Counters();
  QueryHandle query = nullptr;
  CounterHandle counter = nullptr;
  api.OpenQuery(&query);
  if (api.AddCounter(query, full_path, &counter) == 0) {
    api.CollectQueryData(query);
    api.CollectQueryData(query);
    FmtCounterValue value;
    if (api.GetFormattedCounterValue(counter, kPdhFmtDouble, &value) == 0) {
      Check(std::isfinite(value.doubleValue), "a value is finite");
      const std::optional<CounterPath> path = ParseCounterPath(full_path);
      const CounterDef* def = FindCounterDef(path->object, path->counter);
      Check(!def->percent || (value.doubleValue >= 0 && value.doubleValue <= 100),
            "a percentage lies within 0 to 100");
    }
  }
  api.CloseQuery(query);
}

void CheckFormat(double value) {
  const std::string text = pollwick::FormatCounterValue(value, '.');
  Check(IsNumberReply(text) && text != "-0.00000", "a value formats as a number");
  std::string comma = text;
  for (char& c : comma) c = c == '.' ? ',' : c;
  Check(pollwick::FormatCounterValue(value, ',') == comma, "the decimal symbol is the only change");
  if (!std::isfinite(value)) return;
  // In long double: the text of a value near the largest double may round beyond it.
  const long double parsed = std::strtold(text.c_str(), nullptr);
  const long double magnitude = std::fabs(static_cast<long double>(value));
  const long double allowed = std::max(0.5e-5L, 5e-15L * magnitude) * (1 + 1e-12L);
  Check(std::fabs(parsed - value) <= allowed, "a formatted value is within half its last digit");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The real system, with its events kept in memory.
  static pollwick::testing::FakeEventLog* log = new pollwick::testing::FakeEventLog();
  static System* system = NewSystem(log).release();
  const std::string path(pollwick::fuzz::AsText(data, size));
  CheckPathParts(path);
  const std::string full_path = "\\\\" + system->LocalComputerName() + path;
  CheckPathParts(full_path);
  CheckQueryReply(*system, path, *log);
  CheckTwoCollections(*system, full_path);
  if (size >= sizeof(double)) {
    double value;
    std::memcpy(&value, data, sizeof value);
    CheckFormat(value);
  }
  log->Clear();
  return 0;
}
