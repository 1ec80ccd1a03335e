// Command 8: the value of any counter by its path, from a query of its own.
#ifndef POLLWICK_COUNTERS_COUNTER_QUERY_H_
#define POLLWICK_COUNTERS_COUNTER_QUERY_H_

#include <string>

#include "platform/counter_api.h"
#include "platform/system.h"

namespace pollwick {

// Fixed-point text of a counter value: at most 15 significant digits and 5 decimals, a half
// rounded away from zero, no sign on a value that rounds to zero, "d.dddE15" from 10^15 on.
std::string FormatCounterValue(double value, char decimal_symbol);

// Opens a query, adds "\\" + computer name + `path`, collects once, reads a double into
// `record` and closes the query. The reply is the value's fixed-point text, the add's error
// text when the add fails, or `path` + " - ERROR: 0x00000000" when the value is not valid.
// Every non-zero status is logged through CheckPdh.
std::string QueryCounter(platform::System& system, platform::CounterValue& record,
                         char decimal_symbol, const std::string& path);

}  // namespace pollwick

#endif  // POLLWICK_COUNTERS_COUNTER_QUERY_H_
