#include "platform/parameters.h"

#include "platform/win32/native.h"

#include <windows.h>

#include <sddl.h>

#include <vector>

#include "platform/win32/scoped_handle.h"
#include "support/errors.h"

namespace pollwick::platform {
namespace {

constexpr char kProductKey[] = "Software\\Pollwick";
constexpr char kParamsKey[] = "Software\\Pollwick\\Params";

// The key holds the password in the clear: full access for LocalSystem and Administrators,
// nobody else, and nothing inherited from the parent.
constexpr char kParamsKeySecurity[] = "D:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)";

// The key test: can the key be opened for reading? Leaves nothing open.
bool CanOpenForReading(const char* path) {
  ScopedRegKey key;
  return RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0,
                       KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | READ_CONTROL,
                       key.out()) == ERROR_SUCCESS;
}

[[noreturn]] void RaiseInvalidType(const std::string& name) {
  throw ERegistryException("Invalid data type for '" + name + "'");
}

[[noreturn]] void RaiseGetFailed(const std::string& name) {
  throw ERegistryException("Failed to get data for '" + name + "'");
}

void SetValue(HKEY key, const std::string& name, DWORD type, const void* data, DWORD size) {
  if (RegSetValueExA(key, name.c_str(), 0, type, static_cast<const BYTE*>(data), size) !=
      ERROR_SUCCESS) {
    throw ERegistryException("Failed to set data for '" + name + "'");
  }
}

class RegistryParamsKey : public ParamsKey {
 public:
  // `key` may be null when the open failed: every read then fails or finds nothing.
  explicit RegistryParamsKey(ScopedRegKey key) : key_(std::move(key)) {}

  int32_t ReadInteger(const std::string& name) override {
    DWORD type = REG_NONE;
    uint32_t value = 0;
    DWORD size = sizeof value;
    if (RegQueryValueExA(key_.get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value),
                         &size) != ERROR_SUCCESS) {
      RaiseGetFailed(name);  // also a value larger than 4 bytes (ERROR_MORE_DATA)
    }
    if (type != REG_DWORD) RaiseInvalidType(name);
    return static_cast<int32_t>(value);
  }

  std::string ReadText(const std::string& name) override {
    std::vector<char> data;
    DWORD type = REG_NONE;
    for (;;) {
      DWORD size = 0;
      if (RegQueryValueExA(key_.get(), name.c_str(), nullptr, &type, nullptr, &size) !=
              ERROR_SUCCESS ||
          size == 0) {
        return "";  // missing, or no data
      }
      if (type != REG_SZ && type != REG_EXPAND_SZ) RaiseInvalidType(name);
      data.assign(size, '\0');
      const LONG status = RegQueryValueExA(key_.get(), name.c_str(), nullptr, &type,
                                           reinterpret_cast<BYTE*>(data.data()), &size);
      if (status == ERROR_MORE_DATA) continue;  // it grew in between
      if (status != ERROR_SUCCESS) RaiseGetFailed(name);
      if (type != REG_SZ && type != REG_EXPAND_SZ) RaiseInvalidType(name);
      data.resize(size);
      break;
    }
    std::string text(data.begin(), data.end());
    return text.substr(0, text.find('\0'));  // stored as is, up to the first NUL
  }

 private:
  ScopedRegKey key_;
};

}  // namespace

std::unique_ptr<ParamsKey> OpenParamsKey() {
  if (!CanOpenForReading(kParamsKey)) return nullptr;
  // Opened with full access like the rest of the agent's registry use; should that fail, the
  // reads of the empty handle fail and so does the start.
  ScopedRegKey key;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kParamsKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_ALL_ACCESS, nullptr, key.out(), nullptr) != ERROR_SUCCESS) {
    key.Reset();
  }
  return std::make_unique<RegistryParamsKey>(std::move(key));
}

bool ParamsKeyExists() { return CanOpenForReading(kParamsKey); }

void CreateParamsKey(int32_t port, const std::string& password) {
  const std::string create_failed = std::string("Failed to create key ") + kParamsKey;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(kParamsKeySecurity, SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    throw ERegistryException(create_failed);
  }
  std::unique_ptr<void, decltype(&LocalFree)> owner(descriptor, &LocalFree);
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
  ScopedRegKey key;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kParamsKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_ALL_ACCESS, &attributes, key.out(), nullptr) != ERROR_SUCCESS) {
    throw ERegistryException(create_failed);
  }
  // Set again explicitly: a key that existed keeps its old descriptor at creation, and some
  // registries (Wine's) ignore the one passed in. The password goes in only after this.
  if (RegSetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, descriptor) != ERROR_SUCCESS) {
    throw ERegistryException(create_failed);
  }
  const DWORD port_value = static_cast<DWORD>(port);
  SetValue(key.get(), "port", REG_DWORD, &port_value, sizeof port_value);
  SetValue(key.get(), "password", REG_SZ, password.c_str(),
           static_cast<DWORD>(password.size() + 1));
}

bool DeleteParamsAndProductKeys() {
  const bool params = RegDeleteTreeA(HKEY_LOCAL_MACHINE, kParamsKey) == ERROR_SUCCESS;
  const bool product = RegDeleteTreeA(HKEY_LOCAL_MACHINE, kProductKey) == ERROR_SUCCESS;
  return params && product;
}

}  // namespace pollwick::platform
