#include "support/version.h"

#include "platform/files.h"
#include "support/errors.h"

namespace pollwick {

TFileVersionInfo::TFileVersionInfo(const std::string& path)
    : TFileVersionInfo(platform::ReadFixedFileVersion(path)) {}

TFileVersionInfo::TFileVersionInfo(const std::optional<platform::FixedFileVersion>& version) {
  if (!version) throw EVersionError("File contains no version information");
  version_ = *version;
}

std::string TFileVersionInfo::Format(const platform::FixedFileVersion& version) {
  const uint32_t ms = version.most_significant;
  const uint32_t ls = version.least_significant;
  return std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." +
         std::to_string(ls >> 16) + "." + std::to_string(ls & 0xFFFF);
}

std::string ReadAgentVersion() {
  return TFileVersionInfo(platform::ExecutablePath()).VersionString();
}

}  // namespace pollwick
