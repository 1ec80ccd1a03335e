#include "service/program.h"

#include <cstdio>
#include <exception>
#include <string_view>

#include "support/version.h"

namespace pollwick {

int RunProgram(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--version") {
      try {
        std::printf("%s\n", ReadAgentVersion().c_str());
        return 0;
      } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
      }
    }
  }
  std::fprintf(stderr, "usage: pollwick --version\n");
  return 2;
}

}  // namespace pollwick
