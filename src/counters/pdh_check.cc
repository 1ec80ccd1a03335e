/*
 * Formats and logs counter-API statuses, and adds counters with a fallback to their English paths.
 * CheckPdh clips the context and builds its event text with PdhErrorText. AddCounterOrEnglish logs
 * nothing; reporting its status is left to the caller's CheckPdh.
 */
#include "counters/pdh_check.h"

#include <cstdio>

#include "support/event_log.h"

namespace pollwick {

std::string PdhErrorText(const std::string& context, platform::PdhStatus status) {
  if (status == platform::kPdhCstatusItemNotValidated) {
    return context + " - ERROR: ITEM_NOT_VALIDATED";
  }
  // Eight hex digits plus the terminator fill the nine bytes exactly, because PdhStatus is 32
  // bits; 0x7D0 becomes 000007D0.
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(status));
  return context + " - ERROR: 0x" + hex;
}

platform::PdhStatus CheckPdh(platform::System& system, const std::string& context,
                             platform::PdhStatus status) {
  // The context may be a counter path that a client sent: it is cut to a bounded length.
  if (status != 0) {
    TryLogEvent(system, "Pollwick Error: PDH.dll " + PdhErrorText(ClipClientText(context), status),
                kLogError);
  }
  return status;
}

platform::PdhStatus AddCounterOrEnglish(platform::CounterApi& api, platform::QueryHandle query,
                                        const std::string& full_path,
                                        platform::CounterHandle* counter) {
  const platform::PdhStatus status = api.AddCounter(query, full_path, counter);
  // Only the two not-found statuses try the English lookup. When the system offers no lookup,
  // value_or keeps the first status.
  if (status != platform::kPdhCstatusNoObject && status != platform::kPdhCstatusNoCounter) {
    return status;
  }
  return api.AddEnglishCounter(query, full_path, counter).value_or(status);
}

}  // namespace pollwick
