// Everything the agent's logic asks of the system, behind one interface so that tests can
// put a fake system under the real logic. RealSystem() forwards to the platform layer.
#ifndef POLLWICK_SUPPORT_SYSTEM_H_
#define POLLWICK_SUPPORT_SYSTEM_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/counter_api.h"
#include "platform/parameters.h"
#include "platform/service_manager.h"
#include "platform/service_states.h"
#include "platform/version_resource.h"

namespace pollwick {

class TSystem {
 public:
  virtual ~TSystem() = default;

  // Performance counters.
  virtual platform::CounterApi& Counters() = 0;

  // Identity and locale.
  virtual std::string LocalComputerName() = 0;
  virtual uint16_t SystemDefaultLangID() = 0;
  virtual bool IsWindowsNt4() = 0;
  virtual char DecimalSymbol() = 0;

  // Files.
  virtual std::string ExecutablePath() = 0;
  virtual std::string ExecutableFileName() = 0;
  virtual std::string FileBesideExecutable(const std::string& file_name) = 0;
  virtual bool FileExists(const std::string& path) = 0;
  virtual std::string ReadProfileString(const std::string& file, const std::string& section,
                                        const std::string& key,
                                        const std::string& default_value) = 0;
  virtual std::optional<platform::FixedFileVersion> ReadFixedFileVersion(
      const std::string& path) = 0;

  // Parameters.
  virtual std::unique_ptr<platform::ParamsKey> OpenParamsKey() = 0;
  virtual bool ParamsKeyExists() = 0;
  virtual void CreateParamsKey(int32_t port, const std::string& password) = 0;
  virtual bool DeleteParamsAndProductKeys() = 0;

  // Installation.
  virtual std::unique_ptr<platform::ServiceManager> OpenServiceManager() = 0;
  virtual void ShowMessage(platform::MessageKind kind, const std::string& caption,
                           const std::string& text) = 0;

  // Probes.
  virtual bool DiskSpace(char letter, int64_t* free_bytes, int64_t* total_bytes) = 0;
  virtual int32_t ServiceState(const std::string& machine, const std::string& name) = 0;
  virtual bool RunningProcesses(std::vector<std::string>* names) = 0;
  // Service states asked together, answered on `loop`.
  virtual std::unique_ptr<platform::ServiceStates> OpenServiceStates(asio::io_context& loop) = 0;
};

// The real system of this platform.
TSystem& RealSystem();

}  // namespace pollwick

#endif  // POLLWICK_SUPPORT_SYSTEM_H_
