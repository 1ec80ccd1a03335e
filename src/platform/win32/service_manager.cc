/*
 * Installs and removes the agent as an auto-start Win32 service, and shows message boxes.
 * OpenServiceManager opens the service control manager with full access and hands the handle to a
 * WindowsServiceManager, which owns it and closes it on destruction. Each method's service handle
 * is closed on return, and a failed manager or service call raises through RaiseOSError.
 */
#include "platform/service_manager.h"

#include <windows.h>

#include "platform/win32/native.h"
#include "platform/win32/scoped_handle.h"
#include "platform/win32/win_error.h"

namespace pollwick::platform {
namespace {

class WindowsServiceManager final : public ServiceManager {
 public:
  explicit WindowsServiceManager(SC_HANDLE manager) : manager_(manager) {}

  void RegisterService() override {
    // Quoted, so that a path with spaces cannot be read as another program and arguments.
    const std::string command = "\"" + ExecutablePath() + "\"";
    ScopedServiceHandle service(CreateServiceA(
        manager_.get(), kServiceName, kServiceDisplayName, SERVICE_ALL_ACCESS,
        SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, command.c_str(),
        /*lpLoadOrderGroup=*/"", /*lpdwTagId=*/nullptr, /*lpDependencies=*/"\0",
        /*lpServiceStartName=*/nullptr, /*lpPassword=*/""));
    if (!service) RaiseOSError();
  }

  void RemoveService() override {
    ScopedServiceHandle service(OpenServiceA(manager_.get(), kServiceName, SERVICE_ALL_ACCESS));
    if (!service) RaiseOSError();
    if (!::DeleteService(service.get())) RaiseOSError();
  }

 private:
  ScopedServiceHandle manager_;
};

}  // namespace

std::unique_ptr<ServiceManager> OpenServiceManager() {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (manager == nullptr) RaiseOSError();
  return std::make_unique<WindowsServiceManager>(manager);
}

void ShowMessage(MessageKind kind, const std::string& caption, const std::string& text) {
  const UINT icon = kind == MessageKind::kError ? MB_ICONERROR : MB_ICONINFORMATION;
  MessageBoxA(nullptr, text.c_str(), caption.c_str(), MB_OK | icon | MB_SETFOREGROUND);
}

}  // namespace pollwick::platform
