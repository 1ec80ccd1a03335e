/*
 * Creates an owner-only directory with a random name under the system temporary directory, writes
 * files into it by name, and deletes the whole tree when the object is destroyed.
 */
#include "testing/temp_dir.h"

#include <fstream>
#include <random>
#include <stdexcept>

namespace pollwick::testing {

TempDir::TempDir(std::string_view prefix) {
  namespace fs = std::filesystem;
  std::random_device random;
  const fs::path base = fs::temp_directory_path();
  // Up to 100 random suffixes below 100000000 are tried; a name that is already taken moves on to
  // the next attempt.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate =
        base / (std::string(prefix) + "-" + std::to_string(random() % 100000000));
    // create_directory makes a new directory or reports that the name was taken.
    if (fs::create_directory(candidate)) {
      // Replacing the permissions makes the directory owner-only whatever the umask allowed.
      fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace);
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary directory under " + base.string());
}

std::string TempDir::Write(std::string_view name, std::string_view content) const {
  const std::string path = File(name);
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace pollwick::testing
