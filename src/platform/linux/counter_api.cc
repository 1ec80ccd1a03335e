// The counter API on Linux: PDH's calls and statuses over the catalogue of
// counter_catalogue.cc.
//
// Handles are numbers handed out once and looked up in a table, so a handle of a closed query
// (or of its counters) is refused with kPdhInvalidHandle and never reaches another query.
#include <time.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/counter_api.h"
#include "platform/linux/counter_catalogue.h"
#include "platform/linux/counter_path.h"
#include "platform/linux/native.h"
#include "platform/system_info.h"

namespace pollwick::platform {
namespace {

// Format flags that modify a PDH_FMT_LARGE or PDH_FMT_DOUBLE read.
constexpr uint32_t kPdhFmtNoRound = 0x00001000;   // truncate instead of rounding to an integer
constexpr uint32_t kPdhFmtNoCap100 = 0x00008000;  // let percentages exceed 100

// One counter of a query: its catalogue entry, the instance bound when it was added, and its two
// latest samples, which Compute compares.
struct CounterState {
  const CounterDef* def = nullptr;
  InstanceRef instance;
  RawSample previous;
  RawSample current;
};

// The sources are shared by all counters of the query, so each /proc file is read once per
// collection. counter_handles lists the handles CloseQuery must erase.
struct QueryState {
  ProcSources sources;
  std::vector<CounterState> counters;
  std::vector<uintptr_t> counter_handles;
};

// A counter handle resolves to its query and an index rather than a pointer. The index stays valid
// as the counters vector grows, and the QueryState lives in a unique_ptr until CloseQuery removes
// it together with these slots.
struct CounterSlot {
  QueryState* query;
  size_t index;
};

// A monotonic clock keeps rates unaffected by changes to the wall clock.
double MonotonicSeconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Checks and resolves `full_path` for a counter of the catalogue.
PdhStatus ResolvePath(const std::string& full_path, CounterState* state) {
  // The order of the checks decides the status: a path naming another machine and a misspelled
  // object reports kPdhCstatusNoMachine first.
  const std::optional<CounterPath> path = ParseCounterPath(full_path);
  if (!path) return kPdhCstatusBadCountername;
  if (!IsLocalMachine(path->machine, LocalComputerName())) return kPdhCstatusNoMachine;
  if (!ObjectExists(path->object)) return kPdhCstatusNoObject;
  state->def = FindCounterDef(path->object, path->counter);
  if (!state->def) return kPdhCstatusNoCounter;
  // An object without instances refuses an instance in the path; an object with instances requires
  // one that resolves.
  if (state->def->instances == InstanceSet::kNone) {
    return path->instance ? kPdhCstatusNoInstance : kPdhCstatusValidData;
  }
  if (!path->instance ||
      !ResolveInstance(state->def->instances, *path->instance, &state->instance)) {
    return kPdhCstatusNoInstance;
  }
  return kPdhCstatusValidData;
}

// The counter's value from its last samples; the status word of the record otherwise.
PdhStatus Compute(const CounterState& counter, double* value) {
  const RawSample& now = counter.current;
  const RawSample& before = counter.previous;
  // Example: a rate with counts 1000 then 1500, taken 0.5 s apart with scale 512, gives 500 / 0.5
  // x 512 = 512000. A share with a count delta of 30 over a base delta of 120 gives 25.
  if (now.status != kPdhCstatusValidData) return now.status;
  if (counter.def->kind == CounterKind::kInstant) {
    *value = now.value;
    return kPdhCstatusValidData;
  }
  // After a single collection, previous still holds a default sample, so rate and share counters
  // report invalid data here.
  if (before.status != kPdhCstatusValidData) return kPdhCstatusInvalidData;
  // A count that went back (a device or process counter reset) counts as no change.
  const double delta =
      now.count >= before.count ? static_cast<double>(now.count - before.count) : 0;
  if (counter.def->kind == CounterKind::kRate) {
    // Two samples with the same timestamp would divide by zero.
    if (now.time <= before.time) return kPdhCstatusInvalidData;
    *value = delta / (now.time - before.time) * counter.def->scale;
  } else {
    // A base that did not advance would also divide by zero or give a negative share.
    if (now.base <= before.base) return kPdhCstatusInvalidData;
    *value = std::clamp(100 * delta / static_cast<double>(now.base - before.base), 0.0, 100.0);
  }
  return kPdhCstatusValidData;
}

// The value is clamped to plus or minus 9.2e18 before the cast, keeping it within int64_t.
// std::round rounds halves away from zero: 2.5 gives 3 when rounding and 2 when truncating, and
// -2.5 gives -3 and -2.
int64_t ToLarge(double value, bool round) {
  constexpr double kLimit = 9.2e18;  // within int64_t
  value = std::clamp(round ? std::round(value) : std::trunc(value), -kLimit, kLimit);
  return static_cast<int64_t>(value);
}

class LinuxCounterApi final : public CounterApi {
 public:
  // Query and counter handles come from one counter that only increases, so no handle is ever
  // handed out twice.
  PdhStatus OpenQuery(QueryHandle* query) override {
    if (!query) return kPdhInvalidArgument;
    std::lock_guard lock(mutex_);
    const uintptr_t handle = next_handle_++;
    queries_.emplace(handle, std::make_unique<QueryState>());
    *query = reinterpret_cast<QueryHandle>(handle);
    return kPdhCstatusValidData;
  }

  PdhStatus AddCounter(QueryHandle query, const std::string& full_path,
                       CounterHandle* counter) override {
    std::lock_guard lock(mutex_);
    QueryState* state = FindQuery(query);
    if (!state) return kPdhInvalidHandle;
    if (!counter) return kPdhInvalidArgument;
    CounterState added;
    // A refused path creates no handle and leaves *counter untouched.
    if (const PdhStatus status = ResolvePath(full_path, &added); status != 0) return status;
    const uintptr_t handle = next_handle_++;
    counters_.emplace(handle, CounterSlot{state, state->counters.size()});
    state->counters.push_back(std::move(added));
    state->counter_handles.push_back(handle);
    *counter = reinterpret_cast<CounterHandle>(handle);
    return kPdhCstatusValidData;
  }

  // A query without counters returns kPdhNoData and keeps its samples. BeginCollection starts a
  // new round, so each /proc source is read once for the whole loop, and every counter gets the
  // same timestamp.
  PdhStatus CollectQueryData(QueryHandle query) override {
    std::lock_guard lock(mutex_);
    QueryState* state = FindQuery(query);
    if (!state) return kPdhInvalidHandle;
    if (state->counters.empty()) return kPdhNoData;
    state->sources.BeginCollection();
    const double time = MonotonicSeconds();
    for (CounterState& counter : state->counters) {
      // The last sample moves into previous before the new one is taken, keeping exactly two
      // samples for Compute.
      counter.previous = counter.current;
      counter.current = counter.def->sample(state->sources, counter.instance);
      counter.current.time = time;
    }
    return kPdhCstatusValidData;
  }

  PdhStatus GetFormattedCounterValue(CounterHandle counter, uint32_t format,
                                     FmtCounterValue* value) override {
    std::lock_guard lock(mutex_);
    const auto slot = counters_.find(reinterpret_cast<uintptr_t>(counter));
    if (slot == counters_.end()) return kPdhInvalidHandle;
    // Exactly one of kPdhFmtLarge and kPdhFmtDouble must be set; neither or both is an invalid
    // argument.
    const bool large = format & kPdhFmtLarge, real = format & kPdhFmtDouble;
    if (!value || large == real) return kPdhInvalidArgument;
    const CounterState& state = slot->second.query->counters[slot->second.index];
    double result = 0;
    // CStatus carries the detailed status, while the return value is the general kPdhInvalidData.
    value->CStatus = Compute(state, &result);
    value->largeValue = 0;
    if (value->CStatus != kPdhCstatusValidData) return kPdhInvalidData;
    // Only percentage counters are capped. Shares are already clamped in Compute, so this limits
    // instant percentages and process time, which can pass 100 across several processors: 250
    // becomes 100 unless kPdhFmtNoCap100 is given.
    if (state.def->percent && !(format & kPdhFmtNoCap100)) result = std::min(result, 100.0);
    if (large) {
      value->largeValue = ToLarge(result, !(format & kPdhFmtNoRound));
    } else {
      value->doubleValue = result;
    }
    return kPdhCstatusValidData;
  }

  // The counter handles are erased first, so no slot is left pointing at the QueryState freed by
  // the erase that follows.
  PdhStatus CloseQuery(QueryHandle query) override {
    std::lock_guard lock(mutex_);
    const auto found = queries_.find(reinterpret_cast<uintptr_t>(query));
    if (found == queries_.end()) return kPdhInvalidHandle;
    for (uintptr_t handle : found->second->counter_handles) counters_.erase(handle);
    queries_.erase(found);
    return kPdhCstatusValidData;
  }

 private:
  QueryState* FindQuery(QueryHandle query) {
    const auto found = queries_.find(reinterpret_cast<uintptr_t>(query));
    return found == queries_.end() ? nullptr : found->second.get();
  }

  std::mutex mutex_;
  // Counting starts at 1, so no handle is null and a null handle is always refused.
  uintptr_t next_handle_ = 1;
  std::unordered_map<uintptr_t, std::unique_ptr<QueryState>> queries_;
  std::unordered_map<uintptr_t, CounterSlot> counters_;
};

}  // namespace

CounterApi& SystemCounterApi() {
  static LinuxCounterApi api;
  return api;
}

}  // namespace pollwick::platform
