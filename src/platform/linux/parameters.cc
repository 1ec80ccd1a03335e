// The parameters key on Linux is the config file: it exists when the file can be read, and
// its [Params] section holds the values. A value is an integer when its text is one.
//
// The agent reads the file in use (--config, else the one under the root directory). The
// install and uninstall runs always work on <root>/etc/pollwick/pollwick.conf and its
// directory, which stands for the product key: removing the parent of an arbitrary --config
// file could remove an unrelated directory.
#include "platform/parameters.h"
#include "platform/linux/native.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>

#include "platform/linux/config.h"
#include "platform/linux/install_files.h"
#include "platform/linux/os_error.h"
#include "platform/linux/profile.h"
#include "support/errors.h"

namespace pollwick::platform {
namespace {

constexpr char kParamsSection[] = "Params";

// A decimal integer with an optional sign that fits 32 bits, signed or unsigned; an
// unsigned value above INT32_MAX wraps as a REG_DWORD read into a signed integer does.
std::optional<int32_t> ParseInteger(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (negative) {
    if (magnitude > uint64_t{1} << 31) return std::nullopt;
    return static_cast<int32_t>(-static_cast<int64_t>(magnitude));
  }
  if (magnitude > UINT32_MAX) return std::nullopt;
  return static_cast<int32_t>(static_cast<uint32_t>(magnitude));
}

class ConfigParamsKey : public ParamsKey {
 public:
  explicit ConfigParamsKey(std::string content) : content_(std::move(content)) {}

  int32_t ReadInteger(const std::string& name) override {
    const std::optional<std::string> text = FindProfileValue(content_, kParamsSection, name);
    if (!text) throw ERegistryException("Failed to get data for '" + name + "'");
    const std::optional<int32_t> value = ParseInteger(*text);
    if (!value) throw ERegistryException("Invalid data type for '" + name + "'");
    return *value;
  }

  std::string ReadText(const std::string& name) override {
    std::string text = FindProfileValue(content_, kParamsSection, name).value_or("");
    text.erase(std::min(text.find('\0'), text.size()));
    return text;
  }

  bool HasValue(const std::string& name) override {
    return FindProfileValue(content_, kParamsSection, name).has_value();
  }

 private:
  std::string content_;  // the file as it was when the key was opened
};

// "[Params]" with the two values, written so that they read back as given: a password
// with blanks at its ends or in quotes is put in quotes. Throws ERegistryException for a
// password that the file cannot hold (a line break or a NUL).
std::string ParamsFileText(int32_t port, const std::string& password) {
  const std::string head = std::string("[") + kParamsSection + "]\nport=" + std::to_string(port);
  for (const std::string& value : {password, "\"" + password + "\""}) {
    const std::string content = head + "\npassword=" + value + "\n";
    if (value.find_first_of(std::string_view("\n\r\0", 3)) == std::string::npos &&
        FindProfileValue(content, kParamsSection, "password") == password) {
      return content;
    }
  }
  throw ERegistryException("Failed to set data for 'password'");
}

// The product directory's parent (<root>/etc) and its name in it ("pollwick").
ScopedFd OpenProductParent(bool create) {
  const std::string_view path = std::string_view(kConfigDirectory).substr(1);
  return OpenDirectory(RootDirectory(), path.substr(0, path.rfind('/')), create);
}
std::string ProductName() {
  const std::string_view path = kConfigDirectory;
  return std::string(path.substr(path.rfind('/') + 1));
}

constexpr int kNoFollowDirectory = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// <root>/etc/pollwick, made (0755) when missing with `create`. A symbolic link in its place is
// not followed, as the uninstall run would not follow it either.
ScopedFd OpenProductDirectory(bool create) {
  ScopedFd parent = OpenProductParent(create);
  if (!parent.valid()) return parent;
  const std::string name = ProductName();
  if (create && mkdirat(parent.get(), name.c_str(), 0755) != 0 && errno != EEXIST) {
    return ScopedFd();
  }
  return ScopedFd(openat(parent.get(), name.c_str(), kNoFollowDirectory));
}

[[noreturn]] void RaiseUnreadable(const std::string& path, int error) {
  throw ERegistryException(ErrorWithReason("Cannot read the parameters file " + path, error));
}

// The whole file; nullopt when it does not exist. Throws for any other failure (no
// permission, a directory, a read error).
std::optional<std::string> ReadParamsFile(const std::string& path) {
  ScopedFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) {
    if (errno == ENOENT) return std::nullopt;
    RaiseUnreadable(path, errno);
  }
  std::string content;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(file.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) RaiseUnreadable(path, errno);
    if (n == 0) return content;
    content.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace

std::unique_ptr<ParamsKey> OpenParamsKey() {
  std::optional<std::string> content = ReadParamsFile(ConfigPath());
  if (!content) return nullptr;
  return std::make_unique<ConfigParamsKey>(std::move(*content));
}

bool ParamsKeyExists() {
  return ReadWholeFile(UnderRoot(kConfigDirectory) + "/" + kConfigFileName).has_value();
}

void CreateParamsKey(int32_t port, const std::string& password) {
  const std::string content = ParamsFileText(port, password);
  ScopedFd directory = OpenProductDirectory(/*create=*/true);
  const int error =
      directory.valid() ? WriteNewFile(directory.get(), kConfigFileName, content, 0600) : errno;
  if (error != 0) {
    throw ERegistryException(ErrorWithReason(
        "Failed to create key " + UnderRoot(kConfigDirectory) + "/" + kConfigFileName, error));
  }
}

bool DeleteParamsAndProductKeys() {
  ScopedFd parent = OpenProductParent(/*create=*/false);
  if (!parent.valid()) return false;
  ScopedFd product(openat(parent.get(), ProductName().c_str(), kNoFollowDirectory));
  const bool params = product.valid() && unlinkat(product.get(), kConfigFileName, 0) == 0;
  return RemoveTree(parent.get(), ProductName()) && params;
}

}  // namespace pollwick::platform
