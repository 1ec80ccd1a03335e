// TPollwick: the service module, the one object that makes up the agent. It owns the
// listener, the sampling timer, the history ring, the version reader and every value kept
// between requests; the service host calls its start and stop sequences, and every tick and
// request runs on the event loop, one at a time.
#ifndef POLLWICK_SERVICE_POLLWICK_H_
#define POLLWICK_SERVICE_POLLWICK_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include "counters/counter_definitions.h"
#include "counters/counter_query.h"
#include "counters/sampler.h"
#include "platform/counter_api.h"
#include "platform/service_states.h"
#include "platform/service_host.h"
#include "platform/system.h"
#include "service/listener.h"
#include "service/request.h"
#include "service/timer.h"
#include "support/circular_buffer.h"
#include "support/version.h"

namespace pollwick {

inline constexpr int32_t kHistorySlots = 17280;  // one day of 5-second samples
inline constexpr int32_t kDefaultPort = 1248;

class TPollwick final : public platform::ServiceModule, private TSamplerHost {
 public:
  TPollwick(asio::io_context& loop, platform::System& system,
            const platform::HostOptions& options = {});
  ~TPollwick() override;

  // Start sequence: counter paths, ring, version reader, parameters, timer on; logs the
  // start or the start failure. The listener stays off until the first tick.
  bool ServiceStart() override;
  // Stop sequence: timer off, replies still waiting dropped (their connections close),
  // standing query closed, "Pollwick has stopped". The listener and its other connections
  // stay until the process ends.
  bool ServiceStop() override;
  std::string StartFailure() const override { return start_failure_; }

  // After the install run registered the service: creates the parameters key with the
  // defaults unless it exists, logs "Pollwick installed"; a failure is logged, not raised.
  void ServiceAfterInstall();
  // After the uninstall run removed the service: deletes the parameters key and the product
  // key (only when the parameters key exists), logs the uninstallation.
  void ServiceAfterUninstall();

  std::string ProcessRequest(std::string_view request);
  // As the listener asks: commands 5 and 8 may answer later, through `later`.
  std::optional<std::string> ProcessRequest(std::string_view request, TReplyDeferral& later);
  void SetArgvFromRequest(std::string_view request);
  // The timer's tick: one sampling pass; its failure is logged as a warning.
  void CPUTimerTimer();

  // For tests and the end-to-end harness.
  const TArgv& Argv() const { return argv_; }
  const std::string& AgentPassword() const { return agent_password_; }
  const TQueryListener& ServerSocket() const { return server_socket_; }
  const TTimer& CPUTimer() const { return cpu_timer_; }
  const TStandardSampler& Sampler() const { return sampler_; }
  const TCircularBuffer* CPUHistory() const { return cpu_history_.get(); }

 private:
  class Commands;

  void ReadParameters();
  std::string VersionForMessages() const;
  void SwitchToSamplingInterval() override;
  bool ActivateListener() override;

  // A command-8 query waiting for its second collection.
  struct PendingCounter {
    std::unique_ptr<TCounterQuery> query;
    TReplyCallback reply;
    std::unique_ptr<asio::steady_timer> timer;
  };

  asio::io_context& loop_;
  platform::System& system_;
  const int interval_ms_;
  TQueryListener server_socket_;
  TTimer cpu_timer_;
  std::unique_ptr<TFileVersionInfo> VersionInfo;
  std::string agent_password_;
  TCounterPaths paths_;
  platform::FmtCounterValue CounterValue;
  std::unique_ptr<TCircularBuffer> cpu_history_;
  TStandardSampler sampler_;
  TArgv argv_;
  char decimal_symbol_ = '.';
  std::string start_failure_;
  bool listener_waiting_ = false;  // the first tick could not bind it: retried at each tick
  std::unique_ptr<Commands> commands_;
  std::unique_ptr<platform::ServiceStates> service_states_;
  std::map<uint64_t, PendingCounter> pending_counters_;
  uint64_t next_counter_ = 0;
};

}  // namespace pollwick

#endif  // POLLWICK_SERVICE_POLLWICK_H_
