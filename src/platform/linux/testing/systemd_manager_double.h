// A test double of the systemd manager on a given bus. It owns org.freedesktop.systemd1 and
// speaks the real interface: Manager.LoadUnit(s) → o and Manager.ListUnitsByNames(as) →
// a(ssssssouso) on /org/freedesktop/systemd1, and the Unit properties LoadState,
// ActiveState, SubState at /org/freedesktop/systemd1/unit/<name>.
// A unit it was not told about loads as LoadState "not-found", "inactive", "dead", as
// systemd's do. It serves on a thread of its own until destroyed.
#ifndef POLLWICK_PLATFORM_LINUX_TESTING_SYSTEMD_MANAGER_DOUBLE_H_
#define POLLWICK_PLATFORM_LINUX_TESTING_SYSTEMD_MANAGER_DOUBLE_H_

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace pollwick::platform::testing {

class SystemdManagerDouble {
 public:
  struct Unit {
    std::string load_state;
    std::string active_state;
    std::string sub_state;
  };

  // How LoadUnit and ListUnitsByNames answer.
  enum class LoadUnitReply {
    kPath,          // the unit's object path, as systemd does
    kAccessDenied,  // an org.freedesktop.DBus.Error.AccessDenied error
    kNever,         // holds the call without answering
  };

  // Connects to the bus at `address` and owns the manager's name before returning. Throws
  // std::runtime_error on failure.
  explicit SystemdManagerDouble(const std::string& address);
  // Stops serving, drops held calls and closes the connection.
  ~SystemdManagerDouble();
  SystemdManagerDouble(const SystemdManagerDouble&) = delete;
  SystemdManagerDouble& operator=(const SystemdManagerDouble&) = delete;

  void SetUnit(const std::string& id, Unit unit);
  void SetLoadUnitReply(LoadUnitReply reply);
  // Without it, ListUnitsByNames fails with UnknownMethod, as older managers do.
  void SetHasListUnitsByNames(bool has);
  // Every name LoadUnit was called with, in order.
  std::vector<std::string> LoadUnitCalls() const;
  // The names of every ListUnitsByNames call, in order (also of refused calls).
  std::vector<std::vector<std::string>> ListUnitsByNamesCalls() const;

 private:
  struct Bus;
  friend struct Handlers;

  void Serve();

  std::unique_ptr<Bus> bus_;
  int stop_fd_ = -1;
  std::thread thread_;

  mutable std::mutex mutex_;
  std::map<std::string, Unit> units_;
  std::set<std::string> loaded_;
  std::vector<std::string> calls_;
  std::vector<std::vector<std::string>> list_calls_;
  LoadUnitReply reply_ = LoadUnitReply::kPath;
  bool has_list_units_by_names_ = true;
};

}  // namespace pollwick::platform::testing

#endif  // POLLWICK_PLATFORM_LINUX_TESTING_SYSTEMD_MANAGER_DOUBLE_H_
