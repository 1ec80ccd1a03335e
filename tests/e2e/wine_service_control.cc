// Sends one control code to a service and prints the state it then reports: the service
// control requests that Wine's sc and net do not offer (pause, continue, interrogate).
//   wine_service_control pause|continue|interrogate SERVICE
// Exit code 0 when the control was delivered, 1 otherwise.
#include <windows.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: wine_service_control pause|continue|interrogate SERVICE\n");
    return 2;
  }
  DWORD control = 0;
  if (std::strcmp(argv[1], "pause") == 0) {
    control = SERVICE_CONTROL_PAUSE;
  } else if (std::strcmp(argv[1], "continue") == 0) {
    control = SERVICE_CONTROL_CONTINUE;
  } else if (std::strcmp(argv[1], "interrogate") == 0) {
    control = SERVICE_CONTROL_INTERROGATE;
  } else {
    return 2;
  }
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service =
      manager != nullptr ? OpenServiceA(manager, argv[2], SERVICE_ALL_ACCESS) : nullptr;
  SERVICE_STATUS status = {};
  const bool delivered = service != nullptr && ControlService(service, control, &status);
  if (delivered) {
    std::printf("STATE : %lu\n", status.dwCurrentState);
  } else {
    std::fprintf(stderr, "error %lu\n", GetLastError());
  }
  if (service != nullptr) CloseServiceHandle(service);
  if (manager != nullptr) CloseServiceHandle(manager);
  return delivered ? 0 : 1;
}
