// Writes the systemd unit for the agent installed at a given path: the build uses it for
// the package, so the packaged unit is the very text that the install run writes.
//   pollwick_write_unit EXECUTABLE OUTPUT
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <fstream>

#include "platform/linux/systemd_unit.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s EXECUTABLE OUTPUT\n", argv[0]);
    return 2;
  }
  try {
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << pollwick::platform::UnitFileText(argv[1], "/");
    out.close();
    if (!out) throw std::runtime_error(std::string("cannot write ") + argv[2]);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
