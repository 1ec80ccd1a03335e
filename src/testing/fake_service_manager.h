// A service manager that remembers registrations, for the install and uninstall runs.
#ifndef POLLWICK_TESTING_FAKE_SERVICE_MANAGER_H_
#define POLLWICK_TESTING_FAKE_SERVICE_MANAGER_H_

#include <memory>
#include <string>

#include "platform/service_manager.h"
#include "support/errors.h"

namespace pollwick::testing {

// State shared by every manager made over it. It must outlive them, and tests read it after each
// manager is gone.
struct FakeServiceRegistry {
  bool can_open = true;
  bool installed = false;
  // Each constructor adds one and each destructor subtracts one, so zero means every manager was
  // released.
  int open_managers = 0;
  int deletions = 0;
};

class FakeServiceManager : public platform::ServiceManager {
 public:
  explicit FakeServiceManager(FakeServiceRegistry& registry) : registry_(registry) {
    ++registry_.open_managers;
  }
  ~FakeServiceManager() override { --registry_.open_managers; }
  void RegisterService() override {
    // A second registration fails with the service-exists error; removing a service that is not
    // installed fails in the same way below.
    if (registry_.installed) {
      throw EOSError("System Error.  Code: 1073.\r\nThe specified service already exists.");
    }
    registry_.installed = true;
  }
  void RemoveService() override {
    if (!registry_.installed) {
      throw EOSError(
          "System Error.  Code: 1060.\r\nThe specified service does not exist as an "
          "installed service.");
    }
    registry_.installed = false;
    // Counts successful removals only.
    ++registry_.deletions;
  }

 private:
  FakeServiceRegistry& registry_;
};

}  // namespace pollwick::testing

#endif  // POLLWICK_TESTING_FAKE_SERVICE_MANAGER_H_
