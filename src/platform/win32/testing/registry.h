// Registry helpers for the Windows platform tests, which run under Wine against the real
// HKEY_LOCAL_MACHINE and remove what they create.
#ifndef POLLWICK_PLATFORM_WIN32_TESTING_REGISTRY_H_
#define POLLWICK_PLATFORM_WIN32_TESTING_REGISTRY_H_

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/win32/scoped_handle.h"

namespace pollwick::platform::win32_test {

// A registry value as stored: its type and its bytes.
struct StoredValue {
  DWORD type = REG_NONE;
  std::string data;
};

inline void DeleteTree(const std::string& path) {
  RegDeleteTreeA(HKEY_LOCAL_MACHINE, path.c_str());
}

inline bool KeyExists(const std::string& path) {
  ScopedRegKey key;
  return RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key.out()) == ERROR_SUCCESS;
}

// Writes a value of any type, creating the key. False on failure.
inline bool WriteValue(const std::string& path, const std::string& name, DWORD type,
                       const std::string& data) {
  ScopedRegKey key;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                      key.out(), nullptr) != ERROR_SUCCESS) {
    return false;
  }
  return RegSetValueExA(key.get(), name.c_str(), 0, type,
                        reinterpret_cast<const BYTE*>(data.data()),
                        static_cast<DWORD>(data.size())) == ERROR_SUCCESS;
}

inline std::string Dword(uint32_t value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

inline std::optional<StoredValue> ReadValue(const std::string& path, const std::string& name) {
  ScopedRegKey key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key.out()) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  DWORD type = REG_NONE;
  DWORD size = 0;
  if (RegQueryValueExA(key.get(), name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::vector<char> data(size);
  if (RegQueryValueExA(key.get(), name.c_str(), nullptr, &type,
                       reinterpret_cast<BYTE*>(data.data()), &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return StoredValue{type, std::string(data.data(), size)};
}

}  // namespace pollwick::platform::win32_test

#endif  // POLLWICK_PLATFORM_WIN32_TESTING_REGISTRY_H_
