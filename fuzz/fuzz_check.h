// What every fuzz target shares: a property check that stops the run with a message.
#ifndef POLLWICK_FUZZ_FUZZ_CHECK_H_
#define POLLWICK_FUZZ_FUZZ_CHECK_H_

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace pollwick::fuzz {

// Stops the run (libFuzzer keeps the input) when a property does not hold.
inline void Check(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "property violated: %s\n", property);
  std::abort();
}

// A directory for scratch files: on a RAM file system where there is one, since the install
// code syncs what it writes.
inline std::string ScratchDirectory(const char* name) {
  std::string pattern =
      std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm/" : "/tmp/") + name + "-XXXXXX";
  return mkdtemp(pattern.data()) ? pattern : std::string();
}

inline std::string_view AsText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace pollwick::fuzz

#endif  // POLLWICK_FUZZ_FUZZ_CHECK_H_
