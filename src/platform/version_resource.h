// The fixed file version carried by an executable file: the VERSIONINFO resource on Windows,
// the version note that the build links into the ELF file on Linux.
#ifndef POLLWICK_PLATFORM_VERSION_RESOURCE_H_
#define POLLWICK_PLATFORM_VERSION_RESOURCE_H_

#include <cstdint>
#include <optional>
#include <string>

namespace pollwick::platform {

// The two 32-bit file-version words, most significant first (1.0.6.2 is 0x00010000,
// 0x00060002).
struct FixedFileVersion {
  uint32_t most_significant = 0;
  uint32_t least_significant = 0;
};

}  // namespace pollwick::platform

#endif  // POLLWICK_PLATFORM_VERSION_RESOURCE_H_
