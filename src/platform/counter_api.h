// The performance-counter API the agent samples and queries, shaped like Windows PDH:
// pdh.dll on Windows, our own catalogue of /proc and statvfs counters on Linux.
//
// Every operation returns a 32-bit status, 0 for success. Nothing here throws except for
// memory exhaustion. Handles are opaque; a query owns its counters and CloseQuery releases
// both.
#ifndef POLLWICK_PLATFORM_COUNTER_API_H_
#define POLLWICK_PLATFORM_COUNTER_API_H_

#include <cstdint>
#include <optional>
#include <string>

namespace pollwick::platform {

using PdhStatus = uint32_t;

// Public PDH status values the agent and the Linux layer use.
inline constexpr PdhStatus kPdhCstatusValidData = 0x00000000;
inline constexpr PdhStatus kPdhCstatusNewData = 0x00000001;
inline constexpr PdhStatus kPdhCstatusNoMachine = 0x800007D0;
inline constexpr PdhStatus kPdhCstatusNoInstance = 0x800007D1;
inline constexpr PdhStatus kPdhCstatusItemNotValidated = 0x800007D3;
inline constexpr PdhStatus kPdhCstatusInvalidData = 0xC0000BBA;
inline constexpr PdhStatus kPdhCstatusNoObject = 0xC0000BB8;
inline constexpr PdhStatus kPdhCstatusNoCounter = 0xC0000BB9;
inline constexpr PdhStatus kPdhInvalidHandle = 0xC0000BBC;
inline constexpr PdhStatus kPdhInvalidArgument = 0xC0000BBD;
inline constexpr PdhStatus kPdhCstatusBadCountername = 0xC0000BC0;
inline constexpr PdhStatus kPdhInvalidData = 0xC0000BC6;  // a read whose value is not valid
inline constexpr PdhStatus kPdhNoData = 0x800007D5;

// Format flags of GetFormattedCounterValue.
inline constexpr uint32_t kPdhFmtLarge = 0x00000400;
inline constexpr uint32_t kPdhFmtDouble = 0x00000200;

// The formatted value record: a status word (0 or 1 mean valid) and the value, a 64-bit
// integer after a kPdhFmtLarge read or a double after a kPdhFmtDouble read.
struct FmtCounterValue {
  uint32_t CStatus = 0;
  union {
    int64_t largeValue;
    double doubleValue;
  };
  FmtCounterValue() : largeValue(0) {}
};

struct Query;    // opaque
struct Counter;  // opaque
using QueryHandle = Query*;
using CounterHandle = Counter*;

class CounterApi {
 public:
  virtual ~CounterApi() = default;

  // Opens a query on live data.
  virtual PdhStatus OpenQuery(QueryHandle* query) = 0;
  // Adds the counter named by `full_path` ("\\machine\Object(instance)\Counter").
  virtual PdhStatus AddCounter(QueryHandle query, const std::string& full_path,
                               CounterHandle* counter) = 0;
  // Adds the counter named by its English path whatever the system's language; nullopt
  // when the system cannot look English paths up (its paths are the English ones, or it is
  // too old to offer the lookup).
  virtual std::optional<PdhStatus> AddEnglishCounter(QueryHandle /*query*/,
                                                     const std::string& /*full_path*/,
                                                     CounterHandle* /*counter*/) {
    return std::nullopt;
  }
  // Takes one raw sample of every counter of the query.
  virtual PdhStatus CollectQueryData(QueryHandle query) = 0;
  // Computes the counter's value from its samples into `value` (status word and value). A
  // rate has no valid value until its query was collected twice.
  virtual PdhStatus GetFormattedCounterValue(CounterHandle counter, uint32_t format,
                                             FmtCounterValue* value) = 0;
  // Closes the query and its counters; a null query gives kPdhInvalidHandle.
  virtual PdhStatus CloseQuery(QueryHandle query) = 0;
};

}  // namespace pollwick::platform

#endif  // POLLWICK_PLATFORM_COUNTER_API_H_
