#include "platform/linux/config.h"

#include <mutex>

#include "platform/linux/profile.h"

namespace pollwick::platform {
namespace {

struct Config {
  std::mutex mutex;
  std::string path = kDefaultConfigPath;
  std::optional<std::string> content;  // read once, on first use
  bool loaded = false;
};

Config& TheConfig() {
  static Config config;
  return config;
}

}  // namespace

std::string ConfigPath() {
  Config& config = TheConfig();
  std::lock_guard lock(config.mutex);
  return config.path;
}

void SetConfigPath(const std::string& path) {
  Config& config = TheConfig();
  std::lock_guard lock(config.mutex);
  config.path = path;
  config.loaded = false;
  config.content.reset();
}

std::optional<std::string> DriveMountPoint(char letter) {
  if (letter < 'C' || letter > 'Z') return std::nullopt;
  Config& config = TheConfig();
  std::lock_guard lock(config.mutex);
  if (!config.loaded) {
    config.content = ReadWholeFile(config.path);
    config.loaded = true;
  }
  std::optional<std::string> mount;
  if (config.content) mount = FindProfileValue(*config.content, "Drives", std::string(1, letter));
  if (mount && !mount->empty()) return mount;
  if (letter == 'C') return std::string("/");
  return std::nullopt;
}

}  // namespace pollwick::platform
