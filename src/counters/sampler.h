// TStandardSampler: the standing counter query of processor time, up time, commit limit and
// committed bytes, collected once per timer tick.
//
//   start ── 30 s ──> first tick: OpenStandardQuery (open, add the four counters, switch the
//                     timer to 5 s, activate the listener, log readiness), then a pass
//          ── 5 s ──> pass: collect; CPU sample into the ring; up time and memory stored
//          ── 5 s ──> pass ...
//   stop: the timer is disabled, then CloseStandardQuery.
//
// Counter-API statuses go through CheckPdh and never stop a pass; a read whose status word
// is not 0 or 1 changes nothing.
#ifndef POLLWICK_COUNTERS_SAMPLER_H_
#define POLLWICK_COUNTERS_SAMPLER_H_

#include <cstdint>

#include "counters/counter_definitions.h"
#include "platform/counter_api.h"
#include "platform/system.h"
#include "support/circular_buffer.h"

namespace pollwick {

// What the first tick asks of the service module.
class TSamplerHost {
 public:
  virtual ~TSamplerHost() = default;
  // Moves the timer to its sampling interval; the next tick comes one interval from now.
  virtual void SwitchToSamplingInterval() = 0;
  // Starts the listener; false when it does not listen yet (the failure is reported, and
  // the host retries at every tick).
  virtual bool ActivateListener() = 0;
};

class TStandardSampler {
 public:
  TStandardSampler(platform::System& system, TSamplerHost& host,
                   platform::FmtCounterValue& counter_value);

  // At service start: the query is to be opened again at the next tick.
  void Reset(const TCounterPaths& paths, TCircularBuffer* history);

  // One sampling pass; opens the standing query first if needed. Throws when the listener
  // cannot be activated or an event cannot be written.
  void CollectData();
  void OpenStandardQuery();
  // The stop step: closes the standing query (also one never opened) through CheckPdh.
  void CloseStandardQuery();

  bool QueryOpened() const { return query_opened_; }
  int64_t Uptime() const { return uptime_; }
  int64_t CommitLimit() const { return commit_limit_; }
  int64_t CommittedBytes() const { return committed_bytes_; }

 private:
  // Reads `counter` as a 64-bit integer into the record; true when its status word says valid.
  bool Read(platform::CounterHandle counter, const char* context);

  platform::System& system_;
  TSamplerHost& host_;
  platform::FmtCounterValue& CounterValue;
  TCounterPaths paths_;
  TCircularBuffer* CPUHistory = nullptr;

  platform::QueryHandle StandardQuery = nullptr;
  platform::CounterHandle CPUCounter = nullptr;
  platform::CounterHandle UptimeCounter = nullptr;
  platform::CounterHandle CommitLimitCounter = nullptr;
  platform::CounterHandle CommittedBytesCounter = nullptr;
  bool query_opened_ = false;
  int64_t uptime_ = 0;
  int64_t commit_limit_ = 0;
  int64_t committed_bytes_ = 0;
};

}  // namespace pollwick

#endif  // POLLWICK_COUNTERS_SAMPLER_H_
