// The parts of this platform's platform::System that live outside system.cc, and what the
// rest of this folder shares with it. Only code in this folder includes this header:
// everything else asks platform::System. Each has the meaning of the System method of the
// same name.
#ifndef POLLWICK_PLATFORM_WIN32_NATIVE_H_
#define POLLWICK_PLATFORM_WIN32_NATIVE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "platform/counter_api.h"
#include "platform/event_log.h"
#include "platform/parameters.h"
#include "platform/service_manager.h"

namespace pollwick::platform {

CounterApi& SystemCounterApi();
EventLogApi& SystemEventLog();

std::string ExecutablePath();

std::unique_ptr<ParamsKey> OpenParamsKey();
bool ParamsKeyExists();
void CreateParamsKey(int32_t port, const std::string& password);
bool DeleteParamsAndProductKeys();

std::unique_ptr<ServiceManager> OpenServiceManager();
void ShowMessage(MessageKind kind, const std::string& caption, const std::string& text);

}  // namespace pollwick::platform

#endif  // POLLWICK_PLATFORM_WIN32_NATIVE_H_
