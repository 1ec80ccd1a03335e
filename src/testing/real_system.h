// This platform's real system, made once for the whole test or benchmark program.
#ifndef POLLWICK_TESTING_REAL_SYSTEM_H_
#define POLLWICK_TESTING_REAL_SYSTEM_H_

#include <memory>

#include "platform/system.h"

namespace pollwick::testing {

inline platform::System& RealSystem() {
  static const std::unique_ptr<platform::System> system = platform::NewSystem();
  return *system;
}

}  // namespace pollwick::testing

#endif  // POLLWICK_TESTING_REAL_SYSTEM_H_
