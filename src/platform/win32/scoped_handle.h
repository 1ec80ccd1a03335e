// Move-only owners of Windows handles: each closes its handle with the matching call.
#ifndef POLLWICK_PLATFORM_WIN32_SCOPED_HANDLE_H_
#define POLLWICK_PLATFORM_WIN32_SCOPED_HANDLE_H_

#include <windows.h>

#include <utility>

namespace pollwick::platform {

// Close is a function pointer passed as a template argument. Invalid is the "no handle" sentinel
// and defaults to a value-initialized H, which is null for the handle types below.
template <typename H, auto Close, H Invalid = H{}>
class Scoped {
 public:
  Scoped() = default;
  explicit Scoped(H handle) : handle_(handle) {}
  ~Scoped() { Reset(); }
  // A move leaves the source holding Invalid, so exactly one owner ever closes the handle.
  Scoped(Scoped&& other) noexcept : handle_(std::exchange(other.handle_, Invalid)) {}
  Scoped& operator=(Scoped&& other) noexcept {
    if (this != &other) {
      Reset();
      handle_ = std::exchange(other.handle_, Invalid);
    }
    return *this;
  }
  Scoped(const Scoped&) = delete;
  Scoped& operator=(const Scoped&) = delete;

  H get() const { return handle_; }
  // out() closes any handle already held before exposing the slot. An API that writes a new handle
  // into it cannot leak the old one.
  H* out() {
    Reset();
    return &handle_;
  }
  explicit operator bool() const { return handle_ != Invalid; }
  void Reset() {
    if (handle_ != Invalid) Close(handle_);
    handle_ = Invalid;
  }

 private:
  H handle_ = Invalid;
};

using ScopedRegKey = Scoped<HKEY, &RegCloseKey>;
using ScopedServiceHandle = Scoped<SC_HANDLE, &CloseServiceHandle>;
using ScopedHandle = Scoped<HANDLE, &CloseHandle>;

}  // namespace pollwick::platform

#endif  // POLLWICK_PLATFORM_WIN32_SCOPED_HANDLE_H_
