// The agent version string: the fixed file version of the agent's own executable, four
// decimal numbers joined by ".".
#ifndef POLLWICK_SUPPORT_VERSION_H_
#define POLLWICK_SUPPORT_VERSION_H_

#include <string>

#include "platform/system.h"
#include "platform/version_resource.h"

namespace pollwick {

class TFileVersionInfo {
 public:
  // Reads the version resource of the file at `path`. Throws EVersionError
  // "File contains no version information" when it has none, EOSError when it can't be read.
  TFileVersionInfo(platform::System& system, const std::string& path);
  // The same from a version already read; nullopt is a file without version resource.
  explicit TFileVersionInfo(const std::optional<platform::FixedFileVersion>& version);

  // "major.minor.release.build" from the fixed file version; formatted at each call.
  std::string VersionString() const { return Format(version_); }

  static std::string Format(const platform::FixedFileVersion& version);

 private:
  platform::FixedFileVersion version_;
};

// The version string of the running executable, for runs that hold no TFileVersionInfo.
std::string ReadAgentVersion(platform::System& system);

}  // namespace pollwick

#endif  // POLLWICK_SUPPORT_VERSION_H_
