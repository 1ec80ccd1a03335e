/*
 * Keeps one process-wide configuration behind a mutex: the root directory, the optional file path
 * set by --config, and the drive-letter map read from that file on first use. Every public
 * function takes the lock before touching this state. Each setter replaces root or path and clears
 * the loaded flag, so the next DriveMountPoint call rereads the file under the new settings.
 * SetRootDirectory normalizes its argument, while SetConfigSettings stores its root exactly as
 * given.
 */
#include "platform/linux/config.h"

#include <array>
#include <filesystem>
#include <mutex>

#include "platform/linux/profile.h"

namespace pollwick::platform {
namespace {

struct Config {
  std::mutex mutex;
  std::string root = "/";
  std::optional<std::string> path;  // set by --config
  // The mount points of C to Z, read from the file once, on first use.
  std::array<std::optional<std::string>, 'Z' - 'C' + 1> drives;
  bool loaded = false;

  // The root is prefixed only when it is not "/": root "/tmp/r" with "/etc/x" gives
  // "/tmp/r/etc/x", while root "/" returns "/etc/x" rather than "//etc/x".
  std::string Under(std::string_view absolute_path) const {
    return root == "/" ? std::string(absolute_path) : root + std::string(absolute_path);
  }
  std::string Path() const { return path ? *path : Under(kDefaultConfigPath); }
  void Forget() { loaded = false; }
  // Runs with the mutex held. A missing or unreadable file leaves every letter unmapped except C,
  // which falls back to "/". An empty value such as "D=" counts as unmapped, so "C=" also yields
  // "/".
  void LoadDrives() {
    const std::optional<std::string> content = ReadWholeFile(Path());
    for (char letter = 'C'; letter <= 'Z'; ++letter) {
      std::optional<std::string> mount;
      if (content) mount = FindProfileValue(*content, "Drives", std::string(1, letter));
      if (mount && mount->empty()) mount.reset();
      if (!mount && letter == 'C') mount = "/";
      drives[letter - 'C'] = mount;
    }
    loaded = true;
  }
};

Config& TheConfig() {
  static Config config;
  return config;
}

// A relative root is joined to the current directory, and an error from that lookup is ignored.
// The result is then lexically normalized and stripped of trailing slashes: "a/../b/" under "/w"
// becomes "/w/b/", then "/w/b".
std::string Normalized(const std::string& root) {
  std::filesystem::path path(root);
  if (path.is_relative()) {
    std::error_code ignored;
    path = std::filesystem::current_path(ignored) / path;
  }
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  // "//" and the like: one slash is the root.
  if (text.find_first_not_of('/') == std::string::npos) text = "/";
  return text;
}

}  // namespace

std::string RootDirectory() {
  Config& config = TheConfig();
  std::lock_guard lock(config.mutex);
  return config.root;
}

// Normalizes before taking the lock. A path named by SetConfigPath is kept, so only the default
// config path moves with the root.
void SetRootDirectory(const std::string& root) {
  const std::string normalized = Normalized(root);
  Config& config = TheConfig();
  std::lock_guard lock(config.mutex);
  config.root = normalized;
  config.Forget();
}

std::string UnderRoot(std::string_view absolute_path) {
  Config& config = TheConfig();
  std::lock_guard lock(config.mutex);
  return config.Under(absolute_path);
}

std::string ConfigPath() {
  Config& config = TheConfig();
  std::lock_guard lock(config.mutex);
  return config.Path();
}

void SetConfigPath(const std::string& path) {
  Config& config = TheConfig();
  std::lock_guard lock(config.mutex);
  config.path = path;
  config.Forget();
}

ConfigSettings CurrentConfigSettings() {
  Config& config = TheConfig();
  std::lock_guard lock(config.mutex);
  return {.root = config.root, .path = config.path};
}

void SetConfigSettings(const ConfigSettings& settings) {
  Config& config = TheConfig();
  std::lock_guard lock(config.mutex);
  config.root = settings.root;
  config.path = settings.path;
  config.Forget();
}

// Letters outside 'C'..'Z', lowercase ones included, give nullopt without loading the file.
std::optional<std::string> DriveMountPoint(char letter) {
  if (letter < 'C' || letter > 'Z') return std::nullopt;
  Config& config = TheConfig();
  std::lock_guard lock(config.mutex);
  if (!config.loaded) config.LoadDrives();
  return config.drives[letter - 'C'];
}

}  // namespace pollwick::platform
