/*
 * Turns command-line arguments into install, uninstall and silent switches, and carries out the
 * install and uninstall runs. Each run opens the service manager, changes the service
 * registration, calls the module's matching handler, releases the manager and then shows the
 * result in a message box. A std::exception becomes an error box and exit code 1.
 */
#include "service/installer.h"

#include <cstdio>

#include "support/ascii.h"
#include "support/errors.h"

namespace pollwick {
namespace {

using platform::MessageKind;

// The first character must be '/' or '-' and the whole rest must match the name, so "--install",
// "/installx" and "/" are not switches.
bool IsSwitch(const std::string& argument, std::string_view name) {
  return !argument.empty() && (argument[0] == '/' || argument[0] == '-') &&
         EqualIgnoringAsciiCase(std::string_view(argument).substr(1), name);
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

void ShowFailure(platform::System& system, const char* action, const std::string& error) {
  system.ShowMessage(MessageKind::kError, "Error",
                     "Service " + Quoted(platform::kServiceDisplayName) + " failed to " + action +
                         " with error: " + Quoted(error));
}

// The box of an error that ends a run before it began: the service manager could not be
// opened.
void ShowApplicationError(platform::System& system, const std::string& message) {
  char address[32];
  std::snprintf(address, sizeof address, "%p", reinterpret_cast<void*>(&InstallRun));
  std::string text = "Exception EOSError in module " + system.ExecutableFileName() + " at " +
                     address + ".\n" + message;
  // A period is appended unless the message already ends with one.
  if (text.empty() || text.back() != '.') text += ".";
  system.ShowMessage(MessageKind::kError, "Application Error", text);
}

// Opens the service manager, or shows why not and returns nullptr.
std::unique_ptr<platform::ServiceManager> OpenManager(platform::System& system) {
  try {
    return system.OpenServiceManager();
  } catch (const std::exception& error) {
    ShowApplicationError(system, error.what());
    return nullptr;
  }
}

}  // namespace

TSwitches ParseSwitches(const std::vector<std::string>& arguments) {
  TSwitches switches;
  for (const std::string& argument : arguments) {
    // Each flag is OR-ed across all arguments, so their order does not matter and install and
    // uninstall can both be set; choosing between them is left to the caller.
    switches.install = switches.install || IsSwitch(argument, "INSTALL");
    switches.uninstall = switches.uninstall || IsSwitch(argument, "UNINSTALL");
    switches.silent = switches.silent || IsSwitch(argument, "SILENT");
  }
  return switches;
}

int InstallRun(platform::System& system, TPollwick& module, bool silent) {
  std::unique_ptr<platform::ServiceManager> manager = OpenManager(system);
  if (!manager) return 1;
  bool installed = false;
  try {
    manager->RegisterService();
    try {
      module.ServiceAfterInstall();
    } catch (...) {
      manager->RemoveService();  // a handler that failed takes its service back with it
      throw;
    }
    installed = true;
  } catch (const std::exception& error) {
    ShowFailure(system, "install", error.what());
  }
  // The manager is released before any success box, so none stays open while the box is shown.
  manager.reset();
  if (installed && !silent) {
    system.ShowMessage(MessageKind::kInformation, "Information", "Service installed successfully");
  }
  return installed ? 0 : 1;
}

int UninstallRun(platform::System& system, TPollwick& module, bool silent) {
  std::unique_ptr<platform::ServiceManager> manager = OpenManager(system);
  if (!manager) return 1;
  bool uninstalled = false;
  try {
    // The service is removed before the handler runs, so a throwing after-uninstall handler gives
    // exit code 1 with the service already gone.
    manager->RemoveService();
    module.ServiceAfterUninstall();
    uninstalled = true;
  } catch (const std::exception& error) {
    ShowFailure(system, "uninstall", error.what());
  }
  manager.reset();
  if (uninstalled && !silent) {
    system.ShowMessage(MessageKind::kInformation, "Information",
                       "Service uninstalled successfully");
  }
  return uninstalled ? 0 : 1;
}

}  // namespace pollwick
