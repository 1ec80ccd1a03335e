/*
 * Builds TFileVersionInfo from a file's fixed version resource and formats it as four dotted
 * numbers. Construction throws when the resource is absent, so a constructed object always holds a
 * version.
 */
#include "support/version.h"

#include "support/errors.h"

namespace pollwick {

TFileVersionInfo::TFileVersionInfo(platform::System& system, const std::string& path)
    : TFileVersionInfo(system.ReadFixedFileVersion(path)) {}

TFileVersionInfo::TFileVersionInfo(const std::optional<platform::FixedFileVersion>& version) {
  if (!version) throw EVersionError("File contains no version information");
  version_ = *version;
}

std::string TFileVersionInfo::Format(const platform::FixedFileVersion& version) {
  // Each 32-bit half splits into a high and a low 16-bit number: ms 0x00010000 and ls 0x00060002
  // give 1.0.6.2.
  const uint32_t ms = version.most_significant;
  const uint32_t ls = version.least_significant;
  return std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." +
         std::to_string(ls >> 16) + "." + std::to_string(ls & 0xFFFF);
}

std::string ReadAgentVersion(platform::System& system) {
  return TFileVersionInfo(system, system.ExecutablePath()).VersionString();
}

}  // namespace pollwick
