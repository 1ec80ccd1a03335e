/*
 * Implements TPollwick. The constructor wires the listener's handler to ProcessRequest, the
 * timer's tick to CPUTimerTimer and the sampler back to this module as its host. ServiceStart
 * builds the history ring, version reader and parameters, then turns on the timer. The listener
 * binds through ActivateListener, and while that fails each tick retries it. Commands answers the
 * protocol's commands from the module's state. Service checks may wait on service_states_, and
 * rate counters wait on a timer for a second collection, kept in pending_counters_ by id;
 * ServiceStop drops both kinds of waiting replies.
 */
#include "service/pollwick.h"

#include "build_config.h"
#include "counters/counter_query.h"
#include "service/network_parameters.h"
#include "service/status_reports.h"
#include "support/errors.h"
#include "support/event_log.h"
#include "support/probes.h"

namespace pollwick {

// A rate counter's second sample is taken this long after the first.
constexpr auto kSecondCollectionDelay = std::chrono::seconds(1);

// The commands of the protocol, answered from the module's state.
class TPollwick::Commands final : public TCommandHandlers {
 public:
  explicit Commands(TPollwick& module) : m_(module) {}

  std::string AgentVersion() override {
    // VersionInfo and cpu_history_ are only set by a successful ServiceStart; before that these
    // commands throw.
    if (!m_.VersionInfo) throw EPollwickError("The agent has not started");
    return m_.VersionInfo->VersionString();
  }
  int32_t AverageCpuLoad(int32_t sample_count) override {
    if (!m_.cpu_history_) throw EPollwickError("The agent has not started");
    return m_.cpu_history_->Average(sample_count);
  }
  int64_t Uptime() override { return m_.sampler_.Uptime(); }
  int64_t DriveFreeBytes(const std::string& drive) override {
    return GetDriveFreeBytes(m_.system_, drive);
  }
  int64_t DriveTotalBytes(const std::string& drive) override {
    return GetDriveTotalBytes(m_.system_, drive);
  }
  std::string CheckServices(const TArgv& argv) override {
    return pollwick::CheckServices(argv, m_.system_);
  }
  // All names in one query to the service manager; the reply when it has answered.
  std::optional<std::string> CheckServicesLater(const TArgv& argv, TReplyDeferral& later) override {
    // argv holds names only from its fourth element on; without one the synchronous check answers
    // at once.
    if (argv.size() < 4) return CheckServices(argv);  // no name: nothing to ask
    m_.service_states_->Ask(std::vector<std::string>(argv.begin() + 3, argv.end()),
                            [argv, reply = later.Defer()](std::vector<int32_t> states) {
                              reply(ServiceReport(argv, states));
                            });
    return std::nullopt;
  }
  std::string CheckProcesses(const TArgv& argv) override {
    return pollwick::CheckProcesses(argv, m_.system_);
  }
  int64_t CommitLimit() override { return m_.sampler_.CommitLimit(); }
  int64_t CommittedBytes() override { return m_.sampler_.CommittedBytes(); }
  std::string QueryCounter(const std::string& path) override {
    return pollwick::QueryCounter(m_.system_, m_.CounterValue, m_.decimal_symbol_, path);
  }
  // A counter without a value after one collection (a rate) is collected again a second
  // later; the reply comes then.
  std::optional<std::string> QueryCounterLater(const std::string& path,
                                               TReplyDeferral& later) override {
    auto query = std::make_unique<TCounterQuery>(m_.system_, m_.decimal_symbol_, path);
    // The query's first collection gives a reply for counters that need no second sample; these
    // answer at once.
    if (query->Reply()) return *query->Reply();
    // Ids only grow, so an id left in a timer's handler never matches a later entry.
    const uint64_t id = ++m_.next_counter_;
    TPollwick::PendingCounter& pending =
        m_.pending_counters_
            .emplace(id, PendingCounter{std::move(query), later.Defer(),
                                        std::make_unique<asio::steady_timer>(m_.loop_)})
            .first->second;
    pending.timer->expires_after(kSecondCollectionDelay);
    // The handler captures the id, not the entry, because ServiceStop may clear the map first;
    // clearing destroys the timer, whose wait then ends with an error.
    pending.timer->async_wait([&m = m_, id](const std::error_code& error) {
      if (error) return;  // dropped
      const auto found = m.pending_counters_.find(id);
      if (found == m.pending_counters_.end()) return;
      // Moved out and erased before the reply is sent, so the map no longer holds the entry once
      // the second collection runs.
      PendingCounter done = std::move(found->second);
      m.pending_counters_.erase(found);
      done.reply(done.query->CollectAgain());
    });
    return std::nullopt;
  }

 private:
  TPollwick& m_;
};

TPollwick::TPollwick(asio::io_context& loop, platform::System& system,
                     const platform::HostOptions& options)
    : loop_(loop),
      system_(system),
      interval_ms_(options.interval_ms),
      server_socket_(loop, system,
                   [this](std::string_view request, TReplyDeferral& later) {
                     return ProcessRequest(request, later);
                   }),
      cpu_timer_(loop, options.start_delay_ms, [this] { CPUTimerTimer(); }),
      sampler_(system, *this, CounterValue),
      commands_(std::make_unique<Commands>(*this)),
      service_states_(system.OpenServiceStates(loop)) {
  // The default port holds until ReadParameters sets the configured one.
  server_socket_.SetPort(kDefaultPort);
}

TPollwick::~TPollwick() = default;

bool TPollwick::ServiceStart() {
  // The sampler is reset without a history ring here and given the ring once it exists inside the
  // try.
  sampler_.Reset(paths_, nullptr);
  const uint16_t language_id = ReadCounterDefinitions(system_, paths_);
  decimal_symbol_ = system_.DecimalSymbol();
  // Any failure from here on fails the start: it is recorded for StartFailure, logged, and the
  // timer stays off.
  try {
    cpu_history_ = std::make_unique<TCircularBuffer>(kHistorySlots);
    sampler_.Reset(paths_, cpu_history_.get());
    VersionInfo =
        std::make_unique<TFileVersionInfo>(system_.ReadFixedFileVersion(system_.ExecutablePath()));
    ReadParameters();
    cpu_timer_.SetEnabled(true);
    // Cleared on success so an earlier failed start is not reported again.
    start_failure_.clear();
    LogEvent(system_,
             "Pollwick " + VersionInfo->VersionString() + " has started. Language code : 0x" +
                 LanguageCode(language_id),
             kLogInformation);
    if (agent_password_.empty()) {
      TryLogEvent(system_, "The password is empty: every client that can connect is answered", kLogWarning);
    }
    return true;
  } catch (const std::exception& error) {
    start_failure_ = error.what();
    LogEvent(system_, "Service " + VersionForMessages() + " start failed", kLogError);
    TryLogEvent(system_, ClipClientText(start_failure_), kLogError);
    return false;
  }
}

// A log that cannot be written does not keep the service running: the stop goes on, and
// the log's failure is reported on standard error.
bool TPollwick::ServiceStop() {
  cpu_timer_.SetEnabled(false);
  listener_waiting_ = false;
  // Replies still waiting are dropped: their connections close without an answer.
  service_states_->DropPending();
  // Destroying the timers cancels their waits and destroying the callbacks closes their
  // connections without a reply.
  pending_counters_.clear();
  sampler_.CloseStandardQuery();
  TryLogEvent(system_, "Pollwick has stopped", kLogInformation);
  return true;
}

void TPollwick::ServiceAfterInstall() {
  try {
    // An existing key is kept as it is, so its values survive a new install.
    if (!system_.ParamsKeyExists()) system_.CreateParamsKey(kDefaultPort, kDefaultPassword);
    LogEvent(system_, "Pollwick installed", kLogInformation);
  } catch (const std::exception&) {
    LogEvent(system_, "Pollwick  " + VersionForMessages() + " installation failed", kLogError);
  }
}

void TPollwick::ServiceAfterUninstall() {
  if (system_.ParamsKeyExists()) system_.DeleteParamsAndProductKeys();
  LogEvent(system_, "Pollwick  " + VersionForMessages() + " has been uninstalled", kLogInformation);
}

void TPollwick::ReadParameters() {
  std::unique_ptr<platform::ParamsKey> key = system_.OpenParamsKey();
  // Without a key the defaults apply, with an empty allowed-host list and default settings.
  if (!key) {
    server_socket_.SetPort(kDefaultPort);
    server_socket_.Configure(TListenerSettings());
    agent_password_ = kDefaultPassword;
    return;
  }
  // All values are read and checked before any is applied, so a failure leaves port, settings and
  // password as they were.
  const uint16_t port = CheckedPort(key->ReadInteger("port"));
  std::string password = key->ReadText("password");
  server_socket_.Configure(ReadListenerSettings(*key));
  server_socket_.SetPort(port);
  agent_password_ = std::move(password);
}

std::string TPollwick::VersionForMessages() const {
  if (VersionInfo) return VersionInfo->VersionString();
  try {
    // Used when the start failed before VersionInfo was set, e.g. "Service (unknown version) start
    // failed".
    return TFileVersionInfo(system_.ReadFixedFileVersion(system_.ExecutablePath())).VersionString();
  } catch (const std::exception&) {
    return "(unknown version)";
  }
}

std::string TPollwick::ProcessRequest(std::string_view request) {
  return pollwick::ProcessRequest(system_, request, agent_password_, argv_, *commands_);
}

std::optional<std::string> TPollwick::ProcessRequest(std::string_view request,
                                                     TReplyDeferral& later) {
  return pollwick::ProcessRequest(system_, request, agent_password_, argv_, *commands_, later);
}

void TPollwick::SetArgvFromRequest(std::string_view request) {
  pollwick::SetArgvFromRequest(request, argv_);
}

void TPollwick::CPUTimerTimer() {
  // Retried on every tick while binding has failed; the "responding" event is logged only on the
  // tick that succeeds.
  if (listener_waiting_ && server_socket_.Activate()) {
    listener_waiting_ = false;
    TryLogEvent(system_, "Pollwick is now responding to queries.", kLogInformation);
  }
  // A failed sampling pass is logged as a warning and the next tick tries again.
  try {
    sampler_.CollectData();
  } catch (const std::exception&) {
    LogEvent(system_, "CollectData failed", kLogWarning);
  }
}

void TPollwick::SwitchToSamplingInterval() { cpu_timer_.SetInterval(interval_ms_); }

bool TPollwick::ActivateListener() {
  // A failed bind leaves listener_waiting_ set, so CPUTimerTimer keeps retrying.
  listener_waiting_ = !server_socket_.Activate();
  return !listener_waiting_;
}

}  // namespace pollwick
