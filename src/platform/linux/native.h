// The parts of this platform's platform::System that live outside system.cc, and what the
// rest of this folder shares with it. Only code in this folder includes this header:
// everything else asks platform::System. Each has the meaning of the System method of the
// same name.
#ifndef POLLWICK_PLATFORM_LINUX_NATIVE_H_
#define POLLWICK_PLATFORM_LINUX_NATIVE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/counter_api.h"
#include "platform/event_log.h"
#include "platform/parameters.h"
#include "platform/service_manager.h"
#include "platform/service_states.h"
#include "platform/system_info.h"
#include "platform/version_resource.h"

namespace pollwick::platform {

CounterApi& SystemCounterApi();
EventLogApi& SystemEventLog();

std::string LocalComputerName();

std::string ExecutablePath();
std::string ReadProfileString(const std::string& file, const std::string& section,
                              const std::string& key, const std::string& default_value);
std::optional<FixedFileVersion> ReadFixedFileVersion(const std::string& path);

std::unique_ptr<ParamsKey> OpenParamsKey();
bool ParamsKeyExists();
void CreateParamsKey(int32_t port, const std::string& password);
bool DeleteParamsAndProductKeys();

std::unique_ptr<ServiceManager> OpenServiceManager();
void ShowMessage(MessageKind kind, const std::string& caption, const std::string& text);

int32_t ServiceState(const std::string& machine, const std::string& name);
std::unique_ptr<ServiceStates> OpenServiceStates(asio::io_context& loop);

}  // namespace pollwick::platform

#endif  // POLLWICK_PLATFORM_LINUX_NATIVE_H_
