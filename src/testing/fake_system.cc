/*
 * Implements the scripted fakes. FakeCounterApi hands out handles that are addresses of the
 * queries and counters it owns, and answers from per-path CounterSetup entries according to how
 * many times each query was collected. FakeParamsKey and FakeSystem's parameters, service manager
 * and definitions file throw or fall back as the test's switches direct. The probe methods record
 * every letter, name or scan before answering, so tests can check which lookups reached the
 * system.
 */
#include "testing/fake_system.h"

#include "support/errors.h"

namespace pollwick::testing {

using platform::PdhStatus;

PdhStatus FakeCounterApi::OpenQuery(platform::QueryHandle* query) {
  // A nonzero open_status fails every open before anything is created, so queries_opened counts
  // only successes.
  if (open_status != 0) return open_status;
  owned_queries_.push_back(std::make_unique<FakeQuery>());
  // queries_ holds the live queries, while the owning vector keeps each one allocated even after
  // CloseQuery. A stale handle therefore still points at valid memory and is refused by the set
  // lookup.
  queries_.insert(owned_queries_.back().get());
  ++queries_opened;
  *query = reinterpret_cast<platform::QueryHandle>(owned_queries_.back().get());
  return 0;
}

PdhStatus FakeCounterApi::AddCounter(platform::QueryHandle query, const std::string& full_path,
                                     platform::CounterHandle* counter) {
  added.push_back(full_path);
  // Every attempt is recorded in added, even when Add then refuses it.
  return Add(query, full_path, counters, /*english=*/false, counter);
}

std::optional<PdhStatus> FakeCounterApi::AddEnglishCounter(platform::QueryHandle query,
                                                           const std::string& full_path,
                                                           platform::CounterHandle* counter) {
  // With english unset, the fake answers that it cannot look English paths up and records nothing.
  if (!english) return std::nullopt;
  added_english.push_back(full_path);
  return Add(query, full_path, *english, /*english=*/true, counter);
}

PdhStatus FakeCounterApi::Add(platform::QueryHandle query, const std::string& full_path,
                              const std::map<std::string, CounterSetup>& setups, bool english,
                              platform::CounterHandle* counter) {
  auto* q = reinterpret_cast<FakeQuery*>(query);
  // A closed or unknown query gives kPdhInvalidHandle, and a path with no setup gives
  // kPdhCstatusNoCounter. Otherwise a nonzero add_status is returned as is.
  if (!queries_.count(q)) return platform::kPdhInvalidHandle;
  const auto setup = setups.find(full_path);
  if (setup == setups.end()) return platform::kPdhCstatusNoCounter;
  if (setup->second.add_status != 0) return setup->second.add_status;
  // The counter remembers which map it came from, so its values are later read from that same map.
  owned_counters_.push_back(std::make_unique<FakeCounter>(FakeCounter{q, full_path, english}));
  *counter = reinterpret_cast<platform::CounterHandle>(owned_counters_.back().get());
  return 0;
}

PdhStatus FakeCounterApi::CollectQueryData(platform::QueryHandle query) {
  auto* q = reinterpret_cast<FakeQuery*>(query);
  if (!queries_.count(q)) return platform::kPdhInvalidHandle;
  // The handle is checked before collect_status, so a closed query stays invalid even while
  // collection is scripted to fail. A failed collection is not counted.
  if (collect_status != 0) return collect_status;
  ++q->collections;
  return 0;
}

PdhStatus FakeCounterApi::GetFormattedCounterValue(platform::CounterHandle counter, uint32_t format,
                                                   platform::FmtCounterValue* value) {
  auto* c = reinterpret_cast<FakeCounter*>(counter);
  bool known = false;
  // The scan compares addresses only. Checking that the handle is known before reading c->query
  // keeps foreign handles from being dereferenced, and a counter whose query was closed is
  // refused.
  for (const auto& owned : owned_counters_) known = known || owned.get() == c;
  if (c == nullptr || !known || !queries_.count(c->query)) return platform::kPdhInvalidHandle;
  const CounterSetup& setup = (c->english ? *english : counters).at(c->path);
  const int collections = c->query->collections;
  // A rate needs two collections and any other counter needs one. Before that, CStatus is set to
  // invalid data and an error status is returned.
  if (collections < (setup.rate ? 2 : 1)) {
    value->CStatus = platform::kPdhCstatusInvalidData;
    return 0xC0000BC6;  // invalid data
  }
  // Collection n reads values[min(n, size) - 1], which repeats the last value: with values {1, 5},
  // collections 1, 2 and 3 read 1, 5 and 5.
  const double v = setup.values[std::min<size_t>(collections, setup.values.size()) - 1];
  value->CStatus = setup.cstatus.value_or(0);
  if (format & platform::kPdhFmtDouble) {
    value->doubleValue = v;
  } else {
    // Without the double flag the value is truncated toward zero, so 12.9 gives 12.
    value->largeValue = static_cast<int64_t>(v);
  }
  return 0;
}

PdhStatus FakeCounterApi::CloseQuery(platform::QueryHandle query) {
  auto* q = reinterpret_cast<FakeQuery*>(query);
  // Erasing makes the handle invalid for every later call; a second close returns
  // kPdhInvalidHandle.
  if (!queries_.erase(q)) return platform::kPdhInvalidHandle;
  return 0;
}

int32_t FakeParamsKey::ReadInteger(const std::string& name) {
  const auto value = values_.find(name);
  // A missing name and a value of another type both throw the same invalid-type error.
  if (value == values_.end() || !std::holds_alternative<int32_t>(value->second)) {
    throw ERegistryException("Invalid data type for '" + name + "'");
  }
  return std::get<int32_t>(value->second);
}

std::string FakeParamsKey::ReadText(const std::string& name) {
  const auto value = values_.find(name);
  // Unlike ReadInteger, a missing name reads as empty text; only a wrong type throws.
  if (value == values_.end()) return "";
  if (!std::holds_alternative<std::string>(value->second)) {
    throw ERegistryException("Invalid data type for '" + name + "'");
  }
  return std::get<std::string>(value->second);
}

bool FakeSystem::FileExists(const std::string& path) {
  // Only counters.defs beside the executable can exist, and only while definitions_exist is set.
  return definitions_exist && path == FileBesideExecutable("counters.defs");
}

std::string FakeSystem::ReadProfileString(const std::string& file, const std::string& section,
                                          const std::string& key,
                                          const std::string& default_value) {
  // A missing file or a missing section/key pair gives the default.
  if (!FileExists(file)) return default_value;
  const auto value = definitions.find(section + "/" + key);
  return value == definitions.end() ? default_value : value->second;
}

std::unique_ptr<platform::ParamsKey> FakeSystem::OpenParamsKey() {
  // params_unreadable is checked first, because the key may exist yet fail to read. With no
  // params, the caller gets nullptr.
  if (params_unreadable) throw ERegistryException("Cannot read the key Params: Access denied");
  if (!params) return nullptr;
  // The key receives a copy of the map, so later changes to params don't show in a key already
  // opened.
  return std::make_unique<FakeParamsKey>(*params);
}

void FakeSystem::CreateParamsKey(int32_t port, const std::string& password) {
  if (fail_params_creation) throw ERegistryException("Failed to create key Params");
  // Creating replaces any earlier values with port and password, and also marks the product key
  // present.
  params = std::map<std::string, FakeParamsKey::Value>{{"port", port}, {"password", password}};
  product_key = true;
}

bool FakeSystem::DeleteParamsAndProductKeys() {
  params.reset();
  product_key = false;
  // Deletion reports success even when neither key exists.
  return true;
}

std::unique_ptr<platform::ServiceManager> FakeSystem::OpenServiceManager() {
  // With can_open false, opening fails with the access-denied error. Otherwise each manager shares
  // registry.
  if (!registry.can_open) throw EOSError("System Error.  Code: 5.\r\nAccess is denied.");
  return std::make_unique<FakeServiceManager>(registry);
}

void FakeSystem::ShowMessage(platform::MessageKind kind, const std::string& caption,
                             const std::string& text) {
  messages.push_back({kind, caption, text});
}

bool FakeSystem::DiskSpace(char letter, int64_t* free_bytes, int64_t* total_bytes) {
  // The letter is recorded before the lookup, so missing drives show too; probes_test counts these
  // letters.
  disk_queries.push_back(letter);
  const auto disk = disks.find(letter);
  if (disk == disks.end()) return false;
  *free_bytes = disk->second.first;
  *total_bytes = disk->second.second;
  return true;
}

int32_t FakeSystem::ServiceState(const std::string&, const std::string& name) {
  service_queries.push_back(name);
  const auto state = services.find(name);
  // The machine argument is ignored, and unknown names give -1.
  return state == services.end() ? -1 : state->second;
}

std::unique_ptr<platform::ServiceStates> FakeSystem::OpenServiceStates(asio::io_context& loop) {
  // The lambda captures this, so the returned object must not outlive the FakeSystem.
  return std::make_unique<platform::ServiceStatesAtOnce>(
      loop, [this](const std::string& name) { return ServiceState("", name); });
}

bool FakeSystem::RunningProcesses(std::vector<std::string>* names) {
  // A scan counts even when the list is unavailable.
  ++process_scans;
  if (!process_list_available) return false;
  *names = processes;
  return true;
}

}  // namespace pollwick::testing
