// The one seam between the agent's logic and the system: everything the logic asks of the
// operating system goes through platform::System. Each platform folder implements it once
// (linux/system.cc, win32/system.cc) and tests put testing::FakeSystem in its place.
//
// None of the queries logs. Unless a method says otherwise nothing throws (except for memory
// exhaustion); failures are sentinels.
#ifndef POLLWICK_PLATFORM_SYSTEM_H_
#define POLLWICK_PLATFORM_SYSTEM_H_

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

class System {
 public:
  virtual ~System() = default;

  // Performance counters and the event log.
  virtual CounterApi& Counters() = 0;
  virtual EventLogApi& EventLog() = 0;

  // Identity and locale.
  // The computer's NetBIOS-style name: at most 15 bytes (Linux: the host name up to its
  // first ".", cut to 15 bytes, upper case). Whatever the system reports; not checked.
  virtual std::string LocalComputerName() = 0;
  // The 16-bit language identifier of the system default language (0x0409 when the system
  // says nothing).
  virtual uint16_t SystemDefaultLangID() = 0;
  // True on Windows NT 4.0, whose counter names differ; false everywhere else.
  virtual bool IsWindowsNt4() = 0;
  // The decimal symbol of the locale in effect for the process; '.' when there is none.
  virtual char DecimalSymbol() = 0;

  // Files.
  // Full path of the running executable.
  virtual std::string ExecutablePath() = 0;
  // The file name of the running executable with its extension ("pollwick.exe").
  virtual std::string ExecutableFileName() = 0;
  // `file_name` in the directory of the running executable, joined with one separator.
  virtual std::string FileBesideExecutable(const std::string& file_name) = 0;
  // True when a directory search for `path` finds an entry of any kind (a directory
  // counts). Never prompts, also for a drive without media.
  virtual bool FileExists(const std::string& path) = 0;
  // One value of a profile (INI) file: section and key matched without regard to case,
  // enclosing quotes removed, at most 2047 characters, `default_value` when the file,
  // section or key is missing; a key present with an empty value gives "".
  virtual std::string ReadProfileString(const std::string& file, const std::string& section,
                                        const std::string& key,
                                        const std::string& default_value) = 0;
  // The fixed file version of the file at `path`; nullopt when it has none. Throws EOSError
  // when the file cannot be read after its resource was found.
  virtual std::optional<FixedFileVersion> ReadFixedFileVersion(const std::string& path) = 0;

  // Parameters (parameters.h).
  // The parameters key open for reading; nullptr when it does not exist. Throws
  // ERegistryException, naming the key and the system's reason, when it exists but cannot
  // be read: the agent must not fall back to the default port and password then.
  virtual std::unique_ptr<ParamsKey> OpenParamsKey() = 0;
  virtual bool ParamsKeyExists() = 0;
  // Creates the key with `port` and `password`, readable and writable only by the system
  // account and administrators (Linux: root, mode 0600). Throws ERegistryException.
  virtual void CreateParamsKey(int32_t port, const std::string& password) = 0;
  // Deletes the parameters key, then the product key with everything below it. Reports
  // success; raises nothing.
  virtual bool DeleteParamsAndProductKeys() = 0;

  // Installation (service_manager.h).
  // Throws EOSError when the manager cannot be opened (e.g. without administrator rights).
  virtual std::unique_ptr<ServiceManager> OpenServiceManager() = 0;
  // A message box with an OK button (Windows), or the text on standard output (information)
  // or standard error (error) on Linux. Never waits for a person when there is no display.
  virtual void ShowMessage(MessageKind kind, const std::string& caption,
                           const std::string& text) = 0;
  // Whether an application error names the code address it came from, as Windows' own
  // error boxes do; on Linux it goes to a terminal, where the path and reason are what help.
  virtual bool ApplicationErrorsShowAddress() = 0;

  // Probes.
  // Free bytes available to the caller and total bytes of drive `letter` ('C' to 'Z'; on
  // Linux a letter mapped to a mount point). False when the system cannot tell.
  virtual bool DiskSpace(char letter, int64_t* free_bytes, int64_t* total_bytes) = 0;
  // Current state of service `name` on `machine` (empty: this computer), with the Windows
  // numbering (system_info.h), or kNoServiceState. `name` is what the request carried,
  // bytes before the first NUL.
  virtual int32_t ServiceState(const std::string& machine, const std::string& name) = 0;
  // The executable file name of every running process, in the system's order, without its
  // directory. False when the list cannot be obtained.
  virtual bool RunningProcesses(std::vector<std::string>* names) = 0;
  // Service states asked together and answered on `loop` (service_states.h): on Linux the
  // systemd manager over one kept system-bus connection that the loop drives; on Windows
  // the service manager, which answers at once.
  virtual std::unique_ptr<ServiceStates> OpenServiceStates(asio::io_context& loop) = 0;

  // The listening socket.
  // Whether it sets SO_REUSEADDR. On Linux it lets a restarted agent bind while connections
  // of the last run linger in TIME_WAIT; on Windows it would let another program take over
  // the port, so it stays off there.
  virtual bool ReuseListenerAddress() = 0;
  // First words of a socket error's text ("Windows socket error" on Windows).
  virtual const char* SocketErrorPrefix() = 0;
  // How many connections the process's descriptor limit leaves room for after the agent's
  // own descriptors (Linux: RLIMIT_NOFILE less a reserve; Windows does not limit sockets
  // so: INT_MAX).
  virtual int MaxConnectionsForDescriptors() = 0;
  // SO_SNDBUF for an accepted connection, in bytes; 0 leaves the system's choice. On Linux
  // the send buffer grows to megabytes for a client that does not read; replies are small,
  // and what does not fit waits in the connection's own queue of one reply.
  virtual int ConnectionSendBufferSize() = 0;
};

// This platform's system. `event_log`, when given, takes the place of the system's event
// log (it must outlive the result).
std::unique_ptr<System> NewSystem(EventLogApi* event_log = nullptr);

}  // namespace pollwick::platform

#endif  // POLLWICK_PLATFORM_SYSTEM_H_
