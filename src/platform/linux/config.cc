#include "platform/linux/config.h"

#include <filesystem>
#include <mutex>

#include "platform/linux/profile.h"

namespace pollwick::platform {
namespace {

struct Config {
  std::mutex mutex;
  std::string root = "/";
  std::optional<std::string> path;     // set by --config
  std::optional<std::string> content;  // read once, on first use
  bool loaded = false;

  std::string Under(std::string_view absolute_path) const {
    return root == "/" ? std::string(absolute_path) : root + std::string(absolute_path);
  }
  std::string Path() const { return path ? *path : Under(kDefaultConfigPath); }
  void Forget() {
    loaded = false;
    content.reset();
  }
};

Config& TheConfig() {
  static Config config;
  return config;
}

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

void ResetConfig() {
  Config& config = TheConfig();
  std::lock_guard lock(config.mutex);
  config.root = "/";
  config.path.reset();
  config.Forget();
}

std::optional<std::string> DriveMountPoint(char letter) {
  if (letter < 'C' || letter > 'Z') return std::nullopt;
  Config& config = TheConfig();
  std::lock_guard lock(config.mutex);
  if (!config.loaded) {
    config.content = ReadWholeFile(config.Path());
    config.loaded = true;
  }
  std::optional<std::string> mount;
  if (config.content) mount = FindProfileValue(*config.content, "Drives", std::string(1, letter));
  if (mount && !mount->empty()) return mount;
  if (letter == 'C') return std::string("/");
  return std::nullopt;
}

}  // namespace pollwick::platform
