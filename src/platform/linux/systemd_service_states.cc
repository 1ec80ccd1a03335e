// Service states from the systemd manager over one system-bus connection that the agent's
// event loop drives: sd-bus gives its descriptor, the events it waits for and its next
// timeout, and the loop calls sd_bus_process() when one of them comes. The connection is
// kept between queries and opened again when it is lost. A query asks about all its names
// in one ListUnitsByNames call; a manager that refuses that call is asked name by name
// (LoadUnit, then the unit's LoadState and ActiveState). Whatever is not answered within
// the query budget has no state.
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>

#include <poll.h>

#include <map>
#include <optional>

#include "platform/linux/native.h"
#include "platform/linux/service_state.h"
#include "platform/linux/system_bus.h"
#include "platform/service_states.h"
#include "platform/system_info.h"

namespace pollwick::platform {
namespace {

using systemd::BusPtr;
using systemd::kManagerInterface;
using systemd::kManagerPath;
using systemd::kManagerService;
using systemd::MessagePtr;

constexpr char kUnitInterface[] = "org.freedesktop.systemd1.Unit";
constexpr char kPropertiesInterface[] = "org.freedesktop.DBus.Properties";

struct SlotUnref {
  void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using SlotPtr = std::unique_ptr<sd_bus_slot, SlotUnref>;

// sd-bus gives times on CLOCK_MONOTONIC, which is the steady clock's.
std::chrono::steady_clock::time_point SteadyTime(uint64_t monotonic_us) {
  return std::chrono::steady_clock::time_point(std::chrono::microseconds(monotonic_us));
}

// Errors that mean the manager never answered; any other error is the manager's own answer.
bool NoAnswer(const sd_bus_error* error) {
  return sd_bus_error_has_names(error, SD_BUS_ERROR_NO_REPLY, SD_BUS_ERROR_TIMEOUT,
                                SD_BUS_ERROR_DISCONNECTED) > 0;
}

class SystemdServiceStates final : public ServiceStates {
 public:
  explicit SystemdServiceStates(asio::io_context& loop) : loop_(loop), timer_(loop) {}
  ~SystemdServiceStates() override {
    DropPending();
    CloseBus();
  }

  void Ask(std::vector<std::string> names, Done done) override;
  void DropPending() override { queries_.clear(); }

 private:
  // One bus call of a query; the userdata of its reply callback.
  struct Call {
    SystemdServiceStates* self;
    uint64_t query;
    size_t index;  // the name asked about; unused for the call about all names
    SlotPtr slot;
  };
  struct Query {
    std::vector<std::optional<std::string>> units;  // nullopt: not a valid unit name
    std::vector<int32_t> states;
    Done done;
    std::unique_ptr<asio::steady_timer> budget;
    std::chrono::steady_clock::time_point deadline;
    std::map<size_t, std::unique_ptr<Call>> calls;  // pending, by name index (all: npos)
    std::vector<std::string> paths;                 // name by name: the units' objects
    std::vector<std::string> load_states;
  };
  static constexpr size_t kAllNames = static_cast<size_t>(-1);

  bool EnsureBus();
  void CloseBus();
  void Drive();
  void WatchBus();
  // One wait for the bus socket to become readable or writable; `waiting` (reading_ or
  // writing_) says one is already pending.
  void WaitFor(asio::posix::stream_descriptor::wait_type what, bool& waiting);

  void AskAll(uint64_t id, Query& query);
  void AskOne(uint64_t id, Query& query, size_t index);
  // A method call to the manager, or to one of its objects at `path`; null on failure.
  MessagePtr NewCall(const char* path, const char* interface, const char* method);
  bool StartCall(uint64_t id, Query& query, size_t index, MessagePtr call,
                 sd_bus_message_handler_t handler);
  static int OnAllNames(sd_bus_message* reply, void* userdata, sd_bus_error*);
  static int OnLoadUnit(sd_bus_message* reply, void* userdata, sd_bus_error*);
  static int OnLoadState(sd_bus_message* reply, void* userdata, sd_bus_error*);
  static int OnActiveState(sd_bus_message* reply, void* userdata, sd_bus_error*);
  void GetUnitProperty(uint64_t id, Query& query, size_t index, const char* property,
                       sd_bus_message_handler_t handler);

  // A reply callback's view of its call, taken out of its query for the callback's length;
  // `query` null when the query is gone. At the end of the callback, a query with no call
  // left pending is answered.
  struct Answer {
    explicit Answer(void* userdata);
    ~Answer();
    SystemdServiceStates* self;
    uint64_t id;
    size_t index;
    Query* query = nullptr;
    std::unique_ptr<Call> call;  // its slot ends with the callback
  };
  void FinishIfDone(uint64_t id);
  void Finish(uint64_t id);

  asio::io_context& loop_;
  BusPtr bus_;
  std::optional<asio::posix::stream_descriptor> descriptor_;
  asio::steady_timer timer_;
  bool reading_ = false;
  bool writing_ = false;
  bool driving_ = false;
  bool drive_again_ = false;
  bool lacks_list_by_names_ = false;  // learnt per connection
  uint64_t next_query_ = 0;
  std::map<uint64_t, Query> queries_;
  // Checked by loop handlers that may run after this object is gone.
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

void SystemdServiceStates::Ask(std::vector<std::string> names, Done done) {
  const uint64_t id = ++next_query_;
  Query& query = queries_[id];
  query.states.assign(names.size(), kNoServiceState);
  query.paths.resize(names.size());
  query.load_states.resize(names.size());
  query.done = std::move(done);
  for (const std::string& name : names) {
    // An empty name must not reach the manager: it would answer with the caller's own unit.
    query.units.push_back(systemd::UnitNameFor(std::string_view(name).substr(0, name.find('\0'))));
  }
  query.deadline = std::chrono::steady_clock::now() + systemd::kQueryBudget;
  query.budget = std::make_unique<asio::steady_timer>(loop_, query.deadline);
  query.budget->async_wait(
      [this, id, alive = std::weak_ptr<const bool>(alive_)](const std::error_code& error) {
        if (!error && !alive.expired()) Finish(id);
      });
  bool any_unit = false;
  for (const auto& unit : query.units) any_unit = any_unit || unit.has_value();
  if (any_unit && EnsureBus()) {
    if (lacks_list_by_names_) {
      for (size_t i = 0; i < query.units.size(); ++i) AskOne(id, query, i);
    } else {
      AskAll(id, query);
    }
    Drive();
  }
  FinishIfDone(id);  // nothing asked: answered now (on the loop, as always)
}

bool SystemdServiceStates::EnsureBus() {
  if (bus_) return true;
  sd_bus* raw = nullptr;
  const int opened = sd_bus_open_system(&raw);
  BusPtr bus(raw);
  if (opened < 0) return false;
  const int fd = sd_bus_get_fd(bus.get());
  if (fd < 0) return false;
  descriptor_.emplace(loop_, fd);
  bus_ = std::move(bus);
  lacks_list_by_names_ = false;
  return true;
}

void SystemdServiceStates::CloseBus() {
  if (descriptor_) {
    descriptor_->cancel();
    descriptor_->release();  // the descriptor is sd-bus's to close
    descriptor_.reset();
  }
  timer_.cancel();
  reading_ = writing_ = false;
  bus_.reset();
}

// Processes everything sd-bus has to do now, then waits for what it waits for next. Reply
// callbacks run inside sd_bus_process() and may start calls; those are processed in the
// same turn.
void SystemdServiceStates::Drive() {
  if (driving_) {
    drive_again_ = true;
    return;
  }
  driving_ = true;
  do {
    drive_again_ = false;
    int r;
    while (bus_ && (r = sd_bus_process(bus_.get(), nullptr)) > 0) {
    }
  } while (drive_again_);
  driving_ = false;
  if (bus_ && sd_bus_is_open(bus_.get()) <= 0) {
    // Lost: the calls still pending are answered as failed by sd-bus before this; queries
    // not yet sent open a new connection.
    CloseBus();
    return;
  }
  WatchBus();
}

void SystemdServiceStates::WaitFor(asio::posix::stream_descriptor::wait_type what,
                                   bool& waiting) {
  if (waiting) return;
  waiting = true;
  const auto alive = std::weak_ptr<const bool>(alive_);
  descriptor_->async_wait(what, [this, alive, &waiting](const std::error_code& error) {
    if (error == asio::error::operation_aborted || alive.expired()) return;
    waiting = false;
    Drive();
  });
}

void SystemdServiceStates::WatchBus() {
  if (!bus_) return;
  const int events = sd_bus_get_events(bus_.get());
  if (events & POLLIN) WaitFor(asio::posix::stream_descriptor::wait_read, reading_);
  if (events & POLLOUT) WaitFor(asio::posix::stream_descriptor::wait_write, writing_);
  uint64_t when = 0;
  if (sd_bus_get_timeout(bus_.get(), &when) >= 0 && when != UINT64_MAX) {
    timer_.expires_at(SteadyTime(when));
    const auto alive = std::weak_ptr<const bool>(alive_);
    timer_.async_wait([this, alive](const std::error_code& error) {
      if (!error && !alive.expired()) Drive();
    });
  }
}

MessagePtr SystemdServiceStates::NewCall(const char* path, const char* interface,
                                         const char* method) {
  sd_bus_message* call = nullptr;
  if (sd_bus_message_new_method_call(bus_.get(), &call, kManagerService, path, interface,
                                     method) < 0) {
    return nullptr;
  }
  return MessagePtr(call);
}

bool SystemdServiceStates::StartCall(uint64_t id, Query& query, size_t index, MessagePtr message,
                                     sd_bus_message_handler_t handler) {
  const uint64_t left = systemd::MicrosecondsLeft(query.deadline);
  if (left == 0) return false;
  auto pending = std::make_unique<Call>(Call{this, id, index, nullptr});
  sd_bus_slot* slot = nullptr;
  if (sd_bus_call_async(bus_.get(), &slot, message.get(), handler, pending.get(), left) < 0) {
    return false;
  }
  pending->slot.reset(slot);
  query.calls[index] = std::move(pending);
  return true;
}

void SystemdServiceStates::AskAll(uint64_t id, Query& query) {
  std::vector<const char*> units;
  for (const auto& unit : query.units) {
    if (unit) units.push_back(unit->c_str());
  }
  units.push_back(nullptr);
  MessagePtr call = NewCall(kManagerPath, kManagerInterface, "ListUnitsByNames");
  if (!call || sd_bus_message_append_strv(call.get(), const_cast<char**>(units.data())) < 0) {
    return;
  }
  StartCall(id, query, kAllNames, std::move(call), OnAllNames);
}

void SystemdServiceStates::AskOne(uint64_t id, Query& query, size_t index) {
  if (!query.units[index]) return;
  MessagePtr call = NewCall(kManagerPath, kManagerInterface, "LoadUnit");
  if (!call || sd_bus_message_append(call.get(), "s", query.units[index]->c_str()) < 0) return;
  StartCall(id, query, index, std::move(call), OnLoadUnit);
}

SystemdServiceStates::Answer::Answer(void* userdata) {
  auto* pending = static_cast<Call*>(userdata);
  self = pending->self;
  id = pending->query;
  index = pending->index;
  const auto found = self->queries_.find(id);
  if (found == self->queries_.end()) return;
  query = &found->second;
  const auto entry = query->calls.find(index);
  if (entry != query->calls.end()) {
    call = std::move(entry->second);
    query->calls.erase(entry);
  }
}

SystemdServiceStates::Answer::~Answer() {
  if (query != nullptr) self->FinishIfDone(id);
}

int SystemdServiceStates::OnAllNames(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  Answer answer(userdata);
  Query* query = answer.query;
  if (query == nullptr) return 0;
  const sd_bus_error* error = sd_bus_message_get_error(reply);
  if (error != nullptr) {
    if (!NoAnswer(error)) {
      // A manager without the method (or refusing one of the names) is asked name by name.
      if (sd_bus_error_has_name(error, SD_BUS_ERROR_UNKNOWN_METHOD)) {
        answer.self->lacks_list_by_names_ = true;
      }
      for (size_t i = 0; i < query->units.size(); ++i) answer.self->AskOne(answer.id, *query, i);
    }
    return 0;
  }
  // One entry per name asked, in the order asked: matched by position, since an alias is
  // answered under the unit's own name.
  size_t next = 0;
  if (sd_bus_message_enter_container(reply, 'a', "(ssssssouso)") > 0) {
    const char *name, *description, *load_state, *active_state, *sub_state, *following, *path,
        *job_type, *job_path;
    uint32_t job_id = 0;
    while (sd_bus_message_read(reply, "(ssssssouso)", &name, &description, &load_state,
                               &active_state, &sub_state, &following, &path, &job_id, &job_type,
                               &job_path) > 0) {
      while (next < query->units.size() && !query->units[next]) ++next;
      if (next == query->units.size()) break;
      query->states[next++] = systemd::StateFromUnitStates(load_state, active_state);
    }
  }
  return 0;
}

// The string in a Properties.Get reply; nullptr on error.
const char* PropertyText(sd_bus_message* reply) {
  const char* text = nullptr;
  if (sd_bus_message_get_error(reply) != nullptr ||
      sd_bus_message_read(reply, "v", "s", &text) <= 0) {
    return nullptr;
  }
  return text;
}

void SystemdServiceStates::GetUnitProperty(uint64_t id, Query& query, size_t index,
                                           const char* property, sd_bus_message_handler_t handler) {
  MessagePtr get = NewCall(query.paths[index].c_str(), kPropertiesInterface, "Get");
  if (!get || sd_bus_message_append(get.get(), "ss", kUnitInterface, property) < 0) return;
  StartCall(id, query, index, std::move(get), handler);
}

int SystemdServiceStates::OnLoadUnit(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  Answer answer(userdata);
  if (answer.query == nullptr) return 0;
  const char* path = nullptr;
  if (sd_bus_message_get_error(reply) == nullptr && sd_bus_message_read(reply, "o", &path) > 0) {
    answer.query->paths[answer.index] = path;
    answer.self->GetUnitProperty(answer.id, *answer.query, answer.index, "LoadState", OnLoadState);
  }
  return 0;
}

int SystemdServiceStates::OnLoadState(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  Answer answer(userdata);
  if (answer.query == nullptr) return 0;
  const char* load_state = PropertyText(reply);
  // A unit the manager does not know: it was asked, there is no state.
  if (load_state != nullptr && std::string_view(load_state) != "not-found") {
    answer.query->load_states[answer.index] = load_state;
    answer.self->GetUnitProperty(answer.id, *answer.query, answer.index, "ActiveState",
                                 OnActiveState);
  }
  return 0;
}

int SystemdServiceStates::OnActiveState(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  Answer answer(userdata);
  if (answer.query == nullptr) return 0;
  if (const char* active_state = PropertyText(reply)) {
    answer.query->states[answer.index] =
        systemd::StateFromUnitStates(answer.query->load_states[answer.index], active_state);
  }
  return 0;
}

void SystemdServiceStates::FinishIfDone(uint64_t id) {
  const auto query = queries_.find(id);
  if (query != queries_.end() && query->second.calls.empty()) Finish(id);
}

// Answers the query with the states it has; calls still pending are cancelled.
void SystemdServiceStates::Finish(uint64_t id) {
  const auto found = queries_.find(id);
  if (found == queries_.end()) return;
  Query query = std::move(found->second);
  queries_.erase(found);
  asio::post(loop_, [done = std::move(query.done), states = std::move(query.states)]() mutable {
    done(std::move(states));
  });
}

}  // namespace

std::unique_ptr<ServiceStates> OpenServiceStates(asio::io_context& loop) {
  return std::make_unique<SystemdServiceStates>(loop);
}

}  // namespace pollwick::platform
