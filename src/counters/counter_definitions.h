// The four counter paths the sampler watches, read at every start from counters.defs beside
// the executable, in the section of the system's default language, with English defaults.
#ifndef POLLWICK_COUNTERS_COUNTER_DEFINITIONS_H_
#define POLLWICK_COUNTERS_COUNTER_DEFINITIONS_H_

#include <cstdint>
#include <string>

#include "platform/system.h"

namespace pollwick {

struct TCounterPaths {
  std::string CPUCounterPath;
  std::string UptimeCounterPath;
  std::string CommitLimitCounterPath;
  std::string CommittedBytesCounterPath;
};

inline constexpr char kDefinitionsFileName[] = "counters.defs";

// "0407" for 1031: four upper-case hex digits.
std::string LanguageCode(uint16_t language_id);

// Fills `paths` (NT4 key set on Windows NT 4.0, W2K everywhere else), logs which file it read
// or that it is missing, and returns the system default language identifier.
uint16_t ReadCounterDefinitions(platform::System& system, TCounterPaths& paths);

}  // namespace pollwick

#endif  // POLLWICK_COUNTERS_COUNTER_DEFINITIONS_H_
