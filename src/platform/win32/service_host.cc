// The agent as a Win32 service.
//
//   main thread          dispatcher thread         service main thread    service thread
//   -----------          -----------------         -------------------    --------------
//   loop.run()  <----.   StartServiceCtrl-  ---->  register handler,
//   (ticks, requests,|   DispatcherA               start pending,  -----> start pending
//    start and stop  |   control handler:                                 post ServiceStart,
//    sequences)      |   queue each code  -----------------------------> wait; running;
//                    |                                                    serve the codes
//                    |                             join  <--------------- (stop, shutdown)
//                    |                             report stopped
//                    '-- loop.stop()  <- returns
//
// The start and stop sequences are posted to the loop, so they never overlap a tick or a
// request; the service thread only waits for their results and reports the states.
#include "platform/service_host.h"

#include <windows.h>

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>

#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/system_info.h"
#include "platform/win32/native.h"
#include "platform/win32/service_status.h"
#include "platform/win32/win_error.h"
#include "support/event_log.h"

namespace pollwick::platform {
namespace {

static_assert(kServiceWin32OwnProcess == SERVICE_WIN32_OWN_PROCESS);
static_assert(kAcceptStop == SERVICE_ACCEPT_STOP);
static_assert(kAcceptPauseContinue == SERVICE_ACCEPT_PAUSE_CONTINUE);
static_assert(kAcceptShutdown == SERVICE_ACCEPT_SHUTDOWN);
static_assert(kServiceStopped == SERVICE_STOPPED && kServiceRunning == SERVICE_RUNNING &&
              kServicePaused == SERVICE_PAUSED && kServiceStartPending == SERVICE_START_PENDING);

// Control codes on their way from the dispatcher thread to the service thread.
class ControlQueue {
 public:
  void Push(DWORD code) {
    {
      std::lock_guard lock(mutex_);
      codes_.push_back(code);
    }
    ready_.notify_one();
  }

  DWORD Pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return !codes_.empty(); });
    const DWORD code = codes_.front();
    codes_.pop_front();
    return code;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<DWORD> codes_;
};

// What the service's threads share. The service control manager's callbacks carry no
// context, so they find it through g_host.
struct Host {
  Host(System& system, ServiceModule& module, asio::io_context& loop)
      : system(system), module(module), loop(loop) {}

  System& system;
  ServiceModule& module;
  asio::io_context& loop;
  ControlQueue controls;
  SERVICE_STATUS_HANDLE status_handle = nullptr;
  ServiceStatusTracker tracker;  // used by one thread at a time: service main, then service

  void Report(int32_t state) {
    const ServiceStatusReport report = tracker.Report(state);
    SERVICE_STATUS status = {report.service_type,
                             report.current_state,
                             report.controls_accepted,
                             report.win32_exit_code,
                             report.service_specific_exit_code,
                             report.check_point,
                             report.wait_hint};
    if (!SetServiceStatus(status_handle, &status)) {
      LogServiceHostError(system, SystemErrorText(GetLastError()));
    }
  }

  // Runs a sequence of the module on the loop thread and waits for its outcome. An exception
  // from it is logged as "Service failed on <what>: <message>" and counts as false.
  bool RunOnLoop(bool (ServiceModule::*sequence)(), const char* what) {
    auto outcome = std::make_shared<std::promise<bool>>();
    std::future<bool> done = outcome->get_future();
    asio::post(loop, [this, sequence, outcome] {
      try {
        outcome->set_value((module.*sequence)());
      } catch (...) {
        outcome->set_exception(std::current_exception());
      }
    });
    try {
      return done.get();
    } catch (const std::exception& error) {
      LogServiceHostError(system, std::string("Service failed on ") + what + ": " + error.what());
    } catch (...) {
      LogServiceHostError(system, std::string("Service failed on ") + what + ": unknown error");
    }
    return false;
  }
};

Host* g_host = nullptr;

void WINAPI ControlHandler(DWORD code) { g_host->controls.Push(code); }

// Serves control codes until a stop or a shutdown ends the service.
void ServeControls(Host& host) {
  for (;;) {
    switch (host.controls.Pop()) {
      case SERVICE_CONTROL_STOP: {
        const int32_t previous = host.tracker.State();
        host.Report(kServiceStopPending);
        if (host.RunOnLoop(&ServiceModule::ServiceStop, "stop")) return;
        host.Report(previous);  // the service goes on
        break;
      }
      case SERVICE_CONTROL_PAUSE:  // only the reported state changes; the work goes on
        host.Report(kServicePausePending);
        host.Report(kServicePaused);
        break;
      case SERVICE_CONTROL_CONTINUE:
        host.Report(kServiceContinuePending);
        host.Report(kServiceRunning);
        break;
      case SERVICE_CONTROL_INTERROGATE:
        host.Report(host.tracker.State());
        break;
      case SERVICE_CONTROL_SHUTDOWN:  // the system goes down: no stop sequence
        host.Report(kServiceStopPending);
        return;
      default:
        break;
    }
  }
}

void ServiceThread(Host& host) {
  host.Report(kServiceStartPending);
  if (!host.RunOnLoop(&ServiceModule::ServiceStart, "start")) return;
  host.Report(kServiceRunning);
  ServeControls(host);
}

void WINAPI ServiceMain(DWORD, LPSTR*) {
  Host& host = *g_host;
  host.status_handle = RegisterServiceCtrlHandlerA(kServiceName, ControlHandler);
  if (host.status_handle == nullptr) {
    LogServiceHostError(host.system, SystemErrorText(GetLastError()));
    return;
  }
  host.Report(kServiceStartPending);
  std::thread service([&host] { ServiceThread(host); });
  service.join();
  host.Report(kServiceStopped);
}

}  // namespace

std::optional<int> ParseHostOptions(int argc, char** argv, HostOptions* options) {
  options->arguments.assign(argv + 1, argv + argc);
  return std::nullopt;
}

int RunServiceHost(System& system, ServiceModule& module, asio::io_context& loop) {
  Host host(system, module, loop);
  g_host = &host;
  auto keep_running = asio::make_work_guard(loop);  // no work is armed before the start

  DWORD dispatcher_error = ERROR_SUCCESS;
  std::thread dispatcher([&] {
    SERVICE_TABLE_ENTRYA table[] = {{const_cast<char*>(kServiceName), ServiceMain},
                                    {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherA(table)) dispatcher_error = GetLastError();
    loop.stop();  // every service of the process has stopped, or none ever started
  });
  RunLoopWithLastChanceHandler(system, loop);
  dispatcher.join();
  g_host = nullptr;

  if (dispatcher_error != ERROR_SUCCESS) {  // not started by the service control manager
    LogApplicationError(system, SystemErrorText(dispatcher_error));
    return 1;
  }
  return 0;
}

}  // namespace pollwick::platform
