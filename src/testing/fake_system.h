// A scriptable system under the agent's real logic: counters, event log, parameters, files,
// probes and socket options.
#ifndef POLLWICK_TESTING_FAKE_SYSTEM_H_
#define POLLWICK_TESTING_FAKE_SYSTEM_H_

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "platform/counter_api.h"
#include "platform/system.h"
#include "testing/fake_event_log.h"
#include "testing/fake_service_manager.h"

namespace pollwick::testing {

// Counters keyed by full path. A rate has no valid value until its query's second
// collection; a counter's value may follow the collection count.
class FakeCounterApi : public platform::CounterApi {
 public:
  struct CounterSetup {
    platform::PdhStatus add_status = 0;
    bool rate = false;
    std::vector<double> values{0};    // value after collection n: values[min(n, size) - 1]
    std::optional<uint32_t> cstatus;  // a status word to report instead of the usual one
  };

  platform::PdhStatus OpenQuery(platform::QueryHandle* query) override;
  platform::PdhStatus AddCounter(platform::QueryHandle query, const std::string& full_path,
                                 platform::CounterHandle* counter) override;
  std::optional<platform::PdhStatus> AddEnglishCounter(platform::QueryHandle query,
                                                       const std::string& full_path,
                                                       platform::CounterHandle* counter) override;
  platform::PdhStatus CollectQueryData(platform::QueryHandle query) override;
  platform::PdhStatus GetFormattedCounterValue(platform::CounterHandle counter, uint32_t format,
                                               platform::FmtCounterValue* value) override;
  platform::PdhStatus CloseQuery(platform::QueryHandle query) override;

  std::map<std::string, CounterSetup> counters;
  platform::PdhStatus open_status = 0;
  platform::PdhStatus collect_status = 0;
  int OpenQueries() const { return static_cast<int>(queries_.size()); }
  int queries_opened = 0;
  std::vector<std::string> added;  // full paths, in order
  // Counters by English path, for a system of another language; nullopt: a system that
  // cannot look English paths up.
  std::optional<std::map<std::string, CounterSetup>> english;
  std::vector<std::string> added_english;  // full paths, in order

 private:
  struct FakeQuery {
    int collections = 0;
    std::vector<std::string> counter_paths;
  };
  struct FakeCounter {
    FakeQuery* query;
    std::string path;
    bool english = false;
  };
  platform::PdhStatus Add(platform::QueryHandle query, const std::string& full_path,
                          const std::map<std::string, CounterSetup>& setups, bool english,
                          platform::CounterHandle* counter);
  std::set<FakeQuery*> queries_;
  std::vector<std::unique_ptr<FakeQuery>> owned_queries_;
  std::vector<std::unique_ptr<FakeCounter>> owned_counters_;
};

class FakeParamsKey : public platform::ParamsKey {
 public:
  using Value = std::variant<int32_t, std::string, double>;  // double: a value of another type
  explicit FakeParamsKey(std::map<std::string, Value> values) : values_(std::move(values)) {}
  int32_t ReadInteger(const std::string& name) override;
  std::string ReadText(const std::string& name) override;
  bool HasValue(const std::string& name) override { return values_.contains(name); }

 private:
  std::map<std::string, Value> values_;
};

class FakeSystem : public platform::System {
 public:
  platform::CounterApi& Counters() override { return counter_api; }
  platform::EventLogApi& EventLog() override { return event_log; }
  std::string LocalComputerName() override { return computer_name; }
  uint16_t SystemDefaultLangID() override { return language_id; }
  bool IsWindowsNt4() override { return nt4; }
  char DecimalSymbol() override { return decimal_symbol; }
  std::string ExecutablePath() override { return "/opt/pollwick/pollwick"; }
  std::string ExecutableFileName() override { return "pollwick"; }
  std::string FileBesideExecutable(const std::string& file_name) override {
    return "/opt/pollwick/" + file_name;
  }
  bool FileExists(const std::string& path) override;
  std::string ReadProfileString(const std::string& file, const std::string& section,
                                const std::string& key, const std::string& default_value) override;
  std::optional<platform::FixedFileVersion> ReadFixedFileVersion(const std::string&) override {
    return version;
  }
  std::unique_ptr<platform::ParamsKey> OpenParamsKey() override;
  bool ParamsKeyExists() override { return params.has_value(); }
  void CreateParamsKey(int32_t port, const std::string& password) override;
  bool DeleteParamsAndProductKeys() override;
  std::unique_ptr<platform::ServiceManager> OpenServiceManager() override;
  void ShowMessage(platform::MessageKind kind, const std::string& caption,
                   const std::string& text) override;
  bool DiskSpace(char letter, int64_t* free_bytes, int64_t* total_bytes) override;
  int32_t ServiceState(const std::string& machine, const std::string& name) override;
  bool RunningProcesses(std::vector<std::string>* names) override;
  // Answers from `services` at once, through the loop.
  std::unique_ptr<platform::ServiceStates> OpenServiceStates(asio::io_context& loop) override;
  bool ReuseListenerAddress() override { return reuse_listener_address; }
  const char* SocketErrorPrefix() override { return socket_error_prefix.c_str(); }
  int MaxConnectionsForDescriptors() override { return connections_for_descriptors; }
  int ConnectionSendBufferSize() override { return connection_send_buffer; }
  bool ApplicationErrorsShowAddress() override { return true; }

  FakeCounterApi counter_api;
  FakeEventLog event_log;
  std::string computer_name = "HOST1";
  uint16_t language_id = 0x0409;
  bool nt4 = false;
  char decimal_symbol = '.';
  std::optional<platform::FixedFileVersion> version = platform::FixedFileVersion{0x10000, 0x60002};
  // counters.defs: present or not, and its values keyed "section/key".
  bool definitions_exist = false;
  std::map<std::string, std::string> definitions;
  std::optional<std::map<std::string, FakeParamsKey::Value>> params;  // nullopt: no key
  std::map<char, std::pair<int64_t, int64_t>> disks;
  std::map<std::string, int32_t> services;  // missing names: -1
  std::vector<std::string> processes;
  bool process_list_available = true;
  bool reuse_listener_address = true;
  std::string socket_error_prefix = "Socket error";
  int connections_for_descriptors = 1 << 20;
  int connection_send_buffer = 64 * 1024;

  // Installation.
  FakeServiceRegistry registry;
  bool product_key = false;  // the parent of the parameters key
  bool fail_params_creation = false;
  bool params_unreadable = false;  // the key exists but cannot be read
  struct Message {
    platform::MessageKind kind;
    std::string caption, text;
  };
  std::vector<Message> messages;

  std::vector<std::string> service_queries;
  int process_scans = 0;
  std::vector<char> disk_queries;
};

}  // namespace pollwick::testing

#endif  // POLLWICK_TESTING_FAKE_SYSTEM_H_
