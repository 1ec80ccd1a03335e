/*
 * Runs the standing counter query. The first CollectData opens it, adds four counters under the
 * local machine name, moves the host to its sampling interval and activates the listener. Every
 * pass then collects once and reads each counter into the shared record. A valid read stores its
 * value: the CPU value goes into the history ring and the others into fields. An invalid read
 * leaves the old value in place. Every status goes through CheckPdh, so failures are logged and
 * the pass goes on; Reset supplies the paths and the ring before the first pass.
 */
#include "counters/sampler.h"

#include <utility>

#include "counters/pdh_check.h"
#include "support/event_log.h"

namespace pollwick {

TStandardSampler::TStandardSampler(platform::System& system, TSamplerHost& host,
                                   platform::FmtCounterValue& counter_value)
    : system_(system), host_(host), CounterValue(counter_value) {}

void TStandardSampler::Reset(const TCounterPaths& paths, TCircularBuffer* history) {
  // Clearing the flag makes the next CollectData open the query again with these paths.
  query_opened_ = false;
  paths_ = paths;
  CPUHistory = history;
}

void TStandardSampler::OpenStandardQuery() {
  platform::CounterApi& api = system_.Counters();
  CheckPdh(system_, "OpenQuery Standard", api.OpenQuery(&StandardQuery));
  const std::pair<const std::string*, platform::CounterHandle*> counters[] = {
      {&paths_.CPUCounterPath, &CPUCounter},
      {&paths_.UptimeCounterPath, &UptimeCounter},
      {&paths_.CommitLimitCounterPath, &CommitLimitCounter},
      {&paths_.CommittedBytesCounterPath, &CommittedBytesCounter},
  };
  for (const auto& [path, handle] : counters) {
    // Prefixes the local machine: with the name HOST1 and \System\System Up Time this gives
    // \\HOST1\System\System Up Time.
    const std::string full_path = "\\\\" + system_.LocalComputerName() + *path;
    // A failed add is logged under the bare path, and the loop goes on, so one missing counter
    // does not keep the others from being added.
    CheckPdh(system_, *path, AddCounterOrEnglish(api, StandardQuery, full_path, handle));
  }
  // Set even when adds failed, so a missing counter is reported once here and then only by its
  // reads, and is never added again.
  query_opened_ = true;
  host_.SwitchToSamplingInterval();
  if (host_.ActivateListener()) {
    LogEvent(system_, "Pollwick is now responding to queries.", kLogInformation);
  }
}

bool TStandardSampler::Read(platform::CounterHandle counter, const char* context) {
  // A read that fails without writing the record must not pass off the previous read's
  // value as this counter's.
  CounterValue.CStatus = platform::kPdhCstatusInvalidData;
  CheckPdh(
      system_, context,
      system_.Counters().GetFormattedCounterValue(counter, platform::kPdhFmtLarge, &CounterValue));
  // Status words 0 (valid) and 1 (new) count. Anything else is rejected, including the preset
  // kPdhCstatusInvalidData left by a call that wrote nothing.
  return CounterValue.CStatus == platform::kPdhCstatusValidData ||
         CounterValue.CStatus == platform::kPdhCstatusNewData;
}

void TStandardSampler::CollectData() {
  if (!query_opened_) OpenStandardQuery();
  CheckPdh(system_, "Collect", system_.Counters().CollectQueryData(StandardQuery));
  // The CPU value is read even without a ring, but it is kept only when a ring was given.
  if (Read(CPUCounter, "Collect CPU") && CPUHistory != nullptr) {
    // Keeps the low 32 bits as a signed value: 0x100000063 becomes 99.
    CPUHistory->Add(static_cast<int32_t>(static_cast<uint32_t>(CounterValue.largeValue)));
  }
  if (Read(UptimeCounter, "Collect Uptime")) uptime_ = CounterValue.largeValue;
  if (Read(CommitLimitCounter, "Collect CommitLimit")) commit_limit_ = CounterValue.largeValue;
  if (Read(CommittedBytesCounter, "Collect CommitByte")) {
    committed_bytes_ = CounterValue.largeValue;
  }
}

void TStandardSampler::CloseStandardQuery() {
  // The handle is dropped so that nothing can use the closed query again.
  CheckPdh(system_, "Close standard",
           system_.Counters().CloseQuery(std::exchange(StandardQuery, nullptr)));
}

}  // namespace pollwick
