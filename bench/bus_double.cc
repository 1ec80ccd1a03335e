// pollwick_bus_double: a private D-Bus daemon with the systemd manager double on it, for
// benchmarking the agent's service reports on a machine without a system bus. Prints
// "address=<bus address>" and serves until SIGTERM or SIGINT; start the agent with
// DBUS_SYSTEM_BUS_ADDRESS set to that address. With --hung the manager never answers.
//
// Units: sshd, cron, nginx, postgresql, redis, docker, rsyslog, ntp (active), stopped
// (inactive); every other name is not found.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>

#include "platform/linux/testing/private_bus.h"
#include "platform/linux/testing/systemd_manager_double.h"

namespace pollwick::bench {
namespace {

using platform::testing::PrivateBus;
using platform::testing::SystemdManagerDouble;

int stop_pipe[2] = {-1, -1};

void OnStopSignal(int) {
  const char byte = 0;
  [[maybe_unused]] const ssize_t ignored = ::write(stop_pipe[1], &byte, 1);
}

// Waits for SIGTERM or SIGINT. The handler (not a blocked mask) is inherited by no child:
// exec resets it, so the bus daemon still stops on SIGTERM.
void WaitForStopSignal() {
  char byte;
  while (::read(stop_pipe[0], &byte, 1) < 0 && errno == EINTR) {
  }
}

int Main(bool hung) {
  if (::pipe(stop_pipe) != 0) return 1;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  try {
    PrivateBus bus;
    SystemdManagerDouble manager(bus.Address());
    for (const char* name :
         {"sshd", "cron", "nginx", "postgresql", "redis", "docker", "rsyslog", "ntp"}) {
      manager.SetUnit(std::string(name) + ".service", {"loaded", "active", "running"});
    }
    manager.SetUnit("stopped.service", {"loaded", "inactive", "dead"});
    if (hung) manager.SetLoadUnitReply(SystemdManagerDouble::LoadUnitReply::kNever);
    std::printf("address=%s\n", bus.Address().c_str());
    std::fflush(stdout);
    WaitForStopSignal();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "pollwick_bus_double: %s\n", error.what());
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace pollwick::bench

int main(int argc, char** argv) {
  return pollwick::bench::Main(argc > 1 && std::string(argv[1]) == "--hung");
}
