/*
 * Implements CounterApi over pdh.dll's ANSI functions and hands back PDH statuses unchanged.
 * Handles from OpenQuery and AddCounter are PDH handles stored in the opaque types, and ToPdh
 * hands them back to PDH. A caller opens a query, adds counters, collects data, formats values,
 * then closes the query. One instance serves the process through SystemCounterApi.
 */
#include "platform/counter_api.h"

#include "platform/win32/native.h"

#include <windows.h>

#include <pdh.h>

#include <cstring>

namespace pollwick::platform {
namespace {

// Our opaque handles are PDH's handles.
PDH_HQUERY ToPdh(QueryHandle query) { return query; }
PDH_HCOUNTER ToPdh(CounterHandle counter) { return counter; }

// pdh.dll as it is: statuses pass through unchanged.
class PdhCounterApi : public CounterApi {
 public:
  PdhStatus OpenQuery(QueryHandle* query) override {
    PDH_HQUERY handle = nullptr;
    // The handle is written out even when the open fails, so the caller gets whatever PDH left
    // there, or null when PDH wrote nothing.
    const PDH_STATUS status = PdhOpenQueryA(nullptr, 0, &handle);
    *query = static_cast<QueryHandle>(handle);
    return status;
  }

  PdhStatus AddCounter(QueryHandle query, const std::string& full_path,
                       CounterHandle* counter) override {
    PDH_HCOUNTER handle = nullptr;
    const PDH_STATUS status = PdhAddCounterA(ToPdh(query), full_path.c_str(), 0, &handle);
    *counter = static_cast<CounterHandle>(handle);
    return status;
  }

  // PdhAddEnglishCounterA exists from Windows Vista on; looked up once, at the first use.
  std::optional<PdhStatus> AddEnglishCounter(QueryHandle query, const std::string& full_path,
                                             CounterHandle* counter) override {
    using AddEnglish = PDH_STATUS(WINAPI*)(PDH_HQUERY, LPCSTR, DWORD_PTR, PDH_HCOUNTER*);
    // A function-local static, so the lookup runs once per process and a failed lookup (null) is
    // remembered for every later call.
    static const auto add_english = reinterpret_cast<AddEnglish>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("pdh.dll"), "PdhAddEnglishCounterA")));
    // Without the function, the counter handle is left untouched, and the caller can tell that no
    // English lookup exists apart from a failed one.
    if (add_english == nullptr) return std::nullopt;
    PDH_HCOUNTER handle = nullptr;
    const PDH_STATUS status = add_english(ToPdh(query), full_path.c_str(), 0, &handle);
    *counter = static_cast<CounterHandle>(handle);
    return status;
  }

  PdhStatus CollectQueryData(QueryHandle query) override {
    return PdhCollectQueryData(ToPdh(query));
  }

  PdhStatus GetFormattedCounterValue(CounterHandle counter, uint32_t format,
                                     FmtCounterValue* value) override {
    // The record goes in as it stands, so whatever PDH leaves unwritten keeps its content.
    PDH_FMT_COUNTERVALUE record;
    // Keeps the two memcpy byte counts equal if either 64-bit member ever changes size.
    static_assert(sizeof record.largeValue == sizeof value->largeValue);
    record.CStatus = value->CStatus;
    std::memcpy(&record.largeValue, &value->largeValue, sizeof record.largeValue);
    // nullptr for the counter-type output, which is not wanted here.
    const PDH_STATUS status = PdhGetFormattedCounterValue(ToPdh(counter), format, nullptr, &record);
    value->CStatus = record.CStatus;
    std::memcpy(&value->largeValue, &record.largeValue, sizeof value->largeValue);
    return status;
  }

  PdhStatus CloseQuery(QueryHandle query) override { return PdhCloseQuery(ToPdh(query)); }
};

}  // namespace

CounterApi& SystemCounterApi() {
  // One PdhCounterApi for the process, built at the first call; it has no state of its own.
  static PdhCounterApi api;
  return api;
}

}  // namespace pollwick::platform
