/*
 * Reads the fixed part of a file's version resource: the two 32-bit words of the file version. A
 * file without a version resource gives nullopt, as does a fixed block that is too short or
 * carries the wrong signature. Only a failure to read a resource whose size is already known
 * throws, through RaiseOSError.
 */
#include "platform/version_resource.h"

#include "platform/win32/native.h"

#include <windows.h>

#include <vector>

#include "platform/win32/win_error.h"

namespace pollwick::platform {

std::optional<FixedFileVersion> ReadFixedFileVersion(const std::string& path) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
  if (size == 0) return std::nullopt;
  std::vector<char> data(size);
  if (!GetFileVersionInfoA(path.c_str(), 0, size, data.data())) RaiseOSError();

  void* fixed = nullptr;
  UINT length = 0;
  // "\\" asks for the root block, the VS_FIXEDFILEINFO. The length check keeps the fields below
  // from being read past the block's end.
  if (!VerQueryValueA(data.data(), "\\", &fixed, &length) || length < sizeof(VS_FIXEDFILEINFO)) {
    return std::nullopt;
  }
  const auto* info = static_cast<const VS_FIXEDFILEINFO*>(fixed);
  if (info->dwSignature != 0xFEEF04BD) return std::nullopt;
  return FixedFileVersion{info->dwFileVersionMS, info->dwFileVersionLS};
}

}  // namespace pollwick::platform
