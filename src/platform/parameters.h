// The agent's parameters key: HKLM\Software\Pollwick\Params on Windows; on Linux the
// [Params] section of the config file (/etc/pollwick/pollwick.conf by default), whose
// directory stands for the product key.
#ifndef POLLWICK_PLATFORM_PARAMETERS_H_
#define POLLWICK_PLATFORM_PARAMETERS_H_

#include <cstdint>
#include <memory>
#include <string>

namespace pollwick::platform {

// An open parameters key.
class ParamsKey {
 public:
  virtual ~ParamsKey() = default;
  // A 32-bit integer value (REG_DWORD; on Linux a decimal integer). Throws
  // ERegistryException when the value is missing, larger than 4 bytes or of another type.
  virtual int32_t ReadInteger(const std::string& name) = 0;
  // A text value up to its first NUL (REG_SZ or REG_EXPAND_SZ, not expanded); "" when the
  // value is missing or has no data. Throws ERegistryException for any other type.
  virtual std::string ReadText(const std::string& name) = 0;
};

}  // namespace pollwick::platform

#endif  // POLLWICK_PLATFORM_PARAMETERS_H_
