// Command 8: the value of any counter by its path, from a query of its own.
#ifndef POLLWICK_COUNTERS_COUNTER_QUERY_H_
#define POLLWICK_COUNTERS_COUNTER_QUERY_H_

#include <optional>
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
std::string QueryCounter(platform::System& system, platform::FmtCounterValue& record,
                         char decimal_symbol, const std::string& path);

// The same query, which may collect a second time: a rate has a value only from two samples.
// The first collection happens at construction; when it leaves the value without a valid
// status and `may_collect_again`, the query stays open for CollectAgain(). Only the status
// of the read that gives the reply is logged.
class TCounterQuery {
 public:
  TCounterQuery(platform::System& system, char decimal_symbol, const std::string& path,
                bool may_collect_again = true);
  ~TCounterQuery();  // closes a query still open, quietly
  TCounterQuery(const TCounterQuery&) = delete;
  TCounterQuery& operator=(const TCounterQuery&) = delete;

  // The reply once there is one; nullopt while a second collection may give the value.
  const std::optional<std::string>& Reply() const { return reply_; }
  // The record of the last read.
  const platform::FmtCounterValue& Record() const { return record_; }
  // Collects again, reads, closes the query and returns the reply, as QueryCounter would
  // give it after this second collection.
  std::string CollectAgain();

 private:
  // Reads the value; the reply when it is valid or `last`, else nullopt.
  std::optional<std::string> Read(bool last);
  void Close();

  platform::System& system_;
  platform::CounterApi& api_;
  char decimal_symbol_;
  std::string path_;
  platform::QueryHandle query_ = nullptr;
  platform::CounterHandle counter_ = nullptr;
  platform::FmtCounterValue record_;
  std::optional<std::string> reply_;
};

}  // namespace pollwick

#endif  // POLLWICK_COUNTERS_COUNTER_QUERY_H_
