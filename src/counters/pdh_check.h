// How every counter-API status of the agent is reported.
#ifndef POLLWICK_COUNTERS_PDH_CHECK_H_
#define POLLWICK_COUNTERS_PDH_CHECK_H_

#include <string>

#include "platform/counter_api.h"
#include "platform/system.h"

namespace pollwick {

// Context + " - ERROR: 0x" + the status as eight upper-case hex digits, or
// Context + " - ERROR: ITEM_NOT_VALIDATED" for 0x800007D3.
std::string PdhErrorText(const std::string& context, platform::PdhStatus status);

// Logs a non-zero status at error level as "Pollwick Error: PDH.dll " + PdhErrorText and
// returns it unchanged; 0 logs nothing. Throws only when the event cannot be written.
platform::PdhStatus CheckPdh(platform::System& system, const std::string& context,
                             platform::PdhStatus status);

// Adds the counter `full_path` to `query`; when the system knows no such object or counter
// under that path, adds it by its English path where the system can look those up. The
// status of the last attempt; nothing is logged.
platform::PdhStatus AddCounterOrEnglish(platform::CounterApi& api, platform::QueryHandle query,
                                        const std::string& full_path,
                                        platform::CounterHandle* counter);

}  // namespace pollwick

#endif  // POLLWICK_COUNTERS_PDH_CHECK_H_
