// Registering the agent with the system's service manager (install and uninstall runs), and
// the messages those runs show.
#ifndef POLLWICK_PLATFORM_SERVICE_MANAGER_H_
#define POLLWICK_PLATFORM_SERVICE_MANAGER_H_

#include <memory>
#include <string>

namespace pollwick::platform {

inline constexpr char kServiceName[] = "Pollwick";
inline constexpr char kServiceDisplayName[] = "Skyglass NT agent";

// An open connection to the service manager with full access.
class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  // Registers the service "Pollwick" ("Skyglass NT agent"): a service in a process of its
  // own, started automatically, normal error control, run as the system account, the
  // running executable's full path (quoted) as its command. Throws EOSError
  // ("System Error.  Code: %d.\r\n%s") when the system refuses, e.g. when it exists.
  virtual void RegisterService() = 0;
  // Removes the registration of "Pollwick"; a running service goes when it stops. Throws
  // EOSError when the service cannot be opened or deleted.
  virtual void RemoveService() = 0;
};

enum class MessageKind { kInformation, kError };

}  // namespace pollwick::platform

#endif  // POLLWICK_PLATFORM_SERVICE_MANAGER_H_
