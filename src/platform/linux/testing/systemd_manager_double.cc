/*
 * Plays the systemd manager on a D-Bus connection of its own. The constructor connects to the
 * given address, registers the manager object and a fallback for every unit path, owns the
 * manager's well-known name, and then starts Serve on a thread. Serve dispatches incoming calls to
 * the static callbacks in Handlers, which run on that thread. They share units_, loaded_, the call
 * logs and the reply mode with the test thread's setters and getters through mutex_. The
 * destructor wakes Serve through an eventfd and joins it before the Bus member closes the
 * connection and drops any held calls.
 */
#include "platform/linux/testing/systemd_manager_double.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <stdexcept>

namespace pollwick::platform::testing {

namespace {

constexpr char kManagerService[] = "org.freedesktop.systemd1";
constexpr char kManagerPath[] = "/org/freedesktop/systemd1";
constexpr char kUnitPathPrefix[] = "/org/freedesktop/systemd1/unit";

// Reverses sd_bus_path_encode's escaping; a path outside the unit prefix, or one that does not
// decode, gives an empty name.
std::string DecodeUnitPath(const char* path) {
  char* name = nullptr;
  if (sd_bus_path_decode(path, kUnitPathPrefix, &name) <= 0) return {};
  std::string result(name);
  free(name);
  return result;
}

// Milliseconds until sd-bus's next timeout (absolute CLOCK_MONOTONIC µs), -1 for none.
int PollTimeout(sd_bus* bus) {
  // UINT64_MAX from sd_bus_get_timeout means no pending timeout, and -1 makes poll wait without
  // limit.
  uint64_t when = 0;
  if (sd_bus_get_timeout(bus, &when) < 0 || when == UINT64_MAX) return -1;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t now_us =
      static_cast<uint64_t>(now.tv_sec) * 1000000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
  if (when <= now_us) return 0;
  // Rounds up so poll never wakes before the deadline, and caps at one second; e.g. a timeout 1500
  // µs away gives (1500 + 999) / 1000 = 2 ms.
  return static_cast<int>(std::min<uint64_t>((when - now_us + 999) / 1000, 1000));
}

}  // namespace

// Owns the connection and the held calls; as a member, it is destroyed only after the destructor
// body has joined the serving thread, and also when the constructor throws after creating it.
struct SystemdManagerDouble::Bus {
  sd_bus* bus = nullptr;
  std::vector<sd_bus_message*> held;  // calls left unanswered; serving thread only

  ~Bus() {
    for (sd_bus_message* m : held) sd_bus_message_unref(m);
    sd_bus_close_unref(bus);
  }
};

// Befriended by SystemdManagerDouble so that these sd-bus callbacks, which get the double as
// userdata, can reach its private state.
struct Handlers {
  // A call the double holds unanswered or refuses, as `reply` says: the handler's result;
  // nullopt when the call is to be answered.
  static std::optional<int> ReplyOtherwise(SystemdManagerDouble* self,
                                           SystemdManagerDouble::LoadUnitReply reply,
                                           sd_bus_message* call, sd_bus_error* error) {
    switch (reply) {
      case SystemdManagerDouble::LoadUnitReply::kNever:
        // The extra reference keeps the call alive unanswered; returning 1 tells sd-bus the call
        // was handled, so no reply goes out until Bus's destructor drops it.
        self->bus_->held.push_back(sd_bus_message_ref(call));
        return 1;
      case SystemdManagerDouble::LoadUnitReply::kAccessDenied:
        // sd_bus_error_set returns a negative errno, and a negative handler result with `error`
        // set makes sd-bus send that error as the reply.
        return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED, "Access denied");
      case SystemdManagerDouble::LoadUnitReply::kPath:
        break;
    }
    return std::nullopt;
  }

  static int LoadUnit(sd_bus_message* call, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<SystemdManagerDouble*>(userdata);
    const char* name = nullptr;
    int r = sd_bus_message_read(call, "s", &name);
    if (r < 0) return r;
    SystemdManagerDouble::LoadUnitReply reply;
    {
      std::lock_guard lock(self->mutex_);
      // Recorded before the reply mode is applied, so held and refused calls are logged too, and
      // their unit object becomes findable through loaded_.
      self->calls_.push_back(name);
      self->loaded_.insert(name);
      // Copied under the lock so that ReplyOtherwise and the reply can run without it.
      reply = self->reply_;
    }
    if (const std::optional<int> r = ReplyOtherwise(self, reply, call, error)) return *r;
    char* path = nullptr;
    r = sd_bus_path_encode(kUnitPathPrefix, name, &path);
    if (r < 0) return r;
    r = sd_bus_reply_method_return(call, "o", path);
    free(path);
    return r;
  }

  // The real manager's reply: per valid name, in order, the unit loaded as by LoadUnit
  // (name, description, load, active and sub state, following, object, job id, type, object).
  static int ListUnitsByNames(sd_bus_message* call, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<SystemdManagerDouble*>(userdata);
    char** raw = nullptr;
    // sd-bus allocates the array and each string; both are freed here after copying into names.
    int r = sd_bus_message_read_strv(call, &raw);
    if (r < 0) return r;
    std::vector<std::string> names;
    for (char** n = raw; n != nullptr && *n != nullptr; ++n) {
      names.emplace_back(*n);
      free(*n);
    }
    free(raw);
    SystemdManagerDouble::LoadUnitReply reply;
    std::vector<std::pair<std::string, SystemdManagerDouble::Unit>> units;
    {
      std::lock_guard lock(self->mutex_);
      // Logged before the availability check, so calls refused as unknown are recorded but do not
      // mark their names as loaded.
      self->list_calls_.push_back(names);
      if (!self->has_list_units_by_names_) {
        return sd_bus_error_setf(error, SD_BUS_ERROR_UNKNOWN_METHOD,
                                 "Unknown method ListUnitsByNames or interface "
                                 "org.freedesktop.systemd1.Manager.");
      }
      reply = self->reply_;
      for (const std::string& name : names) {
        self->loaded_.insert(name);
        const auto it = self->units_.find(name);
        // A name without SetUnit gets the same defaults GetProperty uses; e.g. ["a.service"] with
        // nothing set yields one entry for a.service with not-found, inactive, dead.
        units.emplace_back(name, it != self->units_.end()
                                     ? it->second
                                     : SystemdManagerDouble::Unit{"not-found", "inactive", "dead"});
      }
    }
    if (const std::optional<int> r = ReplyOtherwise(self, reply, call, error)) return *r;
    sd_bus_message* out = nullptr;
    r = sd_bus_message_new_method_return(call, &out);
    if (r < 0) return r;
    // Built by hand because the array length depends on names; each step runs only while r is
    // non-negative, so the first failure skips the rest and is returned.
    r = sd_bus_message_open_container(out, 'a', "(ssssssouso)");
    for (const auto& [name, unit] : units) {
      if (r < 0) break;
      char* path = nullptr;
      r = sd_bus_path_encode(kUnitPathPrefix, name.c_str(), &path);
      if (r < 0) break;
      // Fields beyond the three states are fixed: empty description and following unit, the
      // encoded path, job id 0, empty job type, and job path "/".
      r = sd_bus_message_append(out, "(ssssssouso)", name.c_str(), "", unit.load_state.c_str(),
                                unit.active_state.c_str(), unit.sub_state.c_str(), "", path,
                                uint32_t{0}, "", "/");
      free(path);
    }
    if (r >= 0) r = sd_bus_message_close_container(out);
    // A null bus sends the reply on the connection the call came in on.
    if (r >= 0) r = sd_bus_send(nullptr, out, nullptr);
    sd_bus_message_unref(out);
    // 1 tells sd-bus the reply has already been sent.
    return r < 0 ? r : 1;
  }

  // Unit objects exist for units the double was told about and for every name loaded.
  static int FindUnit(sd_bus*, const char* path, const char*, void* userdata, void** found,
                      sd_bus_error*) {
    auto* self = static_cast<SystemdManagerDouble*>(userdata);
    const std::string name = DecodeUnitPath(path);
    std::lock_guard lock(self->mutex_);
    // Returning 0 makes sd-bus treat the path as no object; names known from SetUnit, LoadUnit or
    // an accepted ListUnitsByNames exist.
    if (name.empty() || (!self->units_.contains(name) && !self->loaded_.contains(name))) {
      return 0;
    }
    *found = userdata;
    return 1;
  }

  static int GetProperty(sd_bus*, const char* path, const char*, const char* property,
                         sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* self = static_cast<SystemdManagerDouble*>(userdata);
    // A loaded name that SetUnit never described reads with these defaults.
    SystemdManagerDouble::Unit unit{"not-found", "inactive", "dead"};
    {
      std::lock_guard lock(self->mutex_);
      const auto it = self->units_.find(DecodeUnitPath(path));
      if (it != self->units_.end()) unit = it->second;
    }
    const std::string_view name(property);
    // Only the three properties of kUnitVtable reach this callback, so any name other than the
    // first two is SubState.
    const std::string& value = name == "LoadState"     ? unit.load_state
                               : name == "ActiveState" ? unit.active_state
                                                       : unit.sub_state;
    return sd_bus_message_append(reply, "s", value.c_str());
  }
};

namespace {

const sd_bus_vtable kManagerVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("LoadUnit", "s", "o", Handlers::LoadUnit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ListUnitsByNames", "as", "a(ssssssouso)", Handlers::ListUnitsByNames,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable kUnitVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("LoadState", "s", Handlers::GetProperty, 0, 0),
    SD_BUS_PROPERTY("ActiveState", "s", Handlers::GetProperty, 0, 0),
    SD_BUS_PROPERTY("SubState", "s", Handlers::GetProperty, 0, 0),
    SD_BUS_VTABLE_END,
};

// Any negative value throws, so eventfd's -1 on failure is caught here too.
void Check(int r, const char* what) {
  if (r < 0) throw std::runtime_error(std::string("systemd manager double: ") + what + " failed");
}

}  // namespace

SystemdManagerDouble::SystemdManagerDouble(const std::string& address)
    : bus_(std::make_unique<Bus>()) {
  sd_bus* bus = nullptr;
  Check(sd_bus_new(&bus), "sd_bus_new");
  // Stored at once so that if a later Check throws, destroying the already built bus_ member
  // closes the connection.
  bus_->bus = bus;
  Check(sd_bus_set_address(bus, address.c_str()), "sd_bus_set_address");
  // As a bus client, the connection sends Hello on start, which the name request below needs.
  Check(sd_bus_set_bus_client(bus, 1), "sd_bus_set_bus_client");
  // Five seconds, in microseconds, for this connection's method calls.
  Check(sd_bus_set_method_call_timeout(bus, 5'000'000), "sd_bus_set_method_call_timeout");
  Check(sd_bus_start(bus), "sd_bus_start");
  Check(sd_bus_add_object_vtable(bus, nullptr, kManagerPath, "org.freedesktop.systemd1.Manager",
                                 kManagerVtable, this),
        "adding the manager object");
  Check(sd_bus_add_fallback_vtable(bus, nullptr, kUnitPathPrefix, "org.freedesktop.systemd1.Unit",
                                   kUnitVtable, Handlers::FindUnit, this),
        "adding the unit objects");
  // Flags 0 neither queue nor replace, so the request fails, and the constructor throws, when
  // another connection already owns the name.
  Check(sd_bus_request_name(bus, kManagerService, 0), "owning org.freedesktop.systemd1");
  stop_fd_ = eventfd(0, EFD_CLOEXEC);
  Check(stop_fd_, "eventfd");
  // Started last, after the name is owned; calls that arrived meanwhile wait in the connection,
  // and the first sd_bus_process handles them.
  thread_ = std::thread(&SystemdManagerDouble::Serve, this);
}

SystemdManagerDouble::~SystemdManagerDouble() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    // Adding 1 to the eventfd makes it readable, which ends Serve's loop at its next poll.
    [[maybe_unused]] const ssize_t n = write(stop_fd_, &one, sizeof one);
    thread_.join();
  }
  if (stop_fd_ >= 0) close(stop_fd_);
}

void SystemdManagerDouble::Serve() {
  sd_bus* bus = bus_->bus;
  for (;;) {
    int r;
    // Dispatches until sd_bus_process returns 0, meaning nothing more is queued; a negative
    // result, such as a closed connection, ends the thread.
    while ((r = sd_bus_process(bus, nullptr)) > 0) {
    }
    if (r < 0) return;
    pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0},
                     {stop_fd_, POLLIN, 0}};
    // A signal interrupting poll just starts another round; other poll errors end serving.
    if (poll(fds, 2, PollTimeout(bus)) < 0 && errno != EINTR) return;
    // The stop request is checked only after processing, so a call being handled is finished
    // first.
    if (fds[1].revents != 0) return;
  }
}

void SystemdManagerDouble::SetUnit(const std::string& id, Unit unit) {
  std::lock_guard lock(mutex_);
  units_[id] = std::move(unit);
}

void SystemdManagerDouble::SetLoadUnitReply(LoadUnitReply reply) {
  std::lock_guard lock(mutex_);
  reply_ = reply;
}

void SystemdManagerDouble::SetHasListUnitsByNames(bool has) {
  std::lock_guard lock(mutex_);
  has_list_units_by_names_ = has;
}

// Returns a copy taken under the lock, so the test gets a consistent snapshot while the serving
// thread goes on appending.
std::vector<std::vector<std::string>> SystemdManagerDouble::ListUnitsByNamesCalls() const {
  std::lock_guard lock(mutex_);
  return list_calls_;
}

std::vector<std::string> SystemdManagerDouble::LoadUnitCalls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

}  // namespace pollwick::platform::testing
