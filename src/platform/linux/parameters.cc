// The parameters key on Linux is the config file: it exists when the file can be read, and
// its [Params] section holds the values. A value is an integer when its text is one.
#include "platform/parameters.h"

#include <charconv>
#include <optional>

#include "platform/linux/config.h"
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

 private:
  std::string content_;  // the file as it was when the key was opened
};

}  // namespace

std::unique_ptr<ParamsKey> OpenParamsKey() {
  std::optional<std::string> content = ReadWholeFile(ConfigPath());
  if (!content) return nullptr;
  return std::make_unique<ConfigParamsKey>(std::move(*content));
}

bool ParamsKeyExists() { return ReadWholeFile(ConfigPath()).has_value(); }

}  // namespace pollwick::platform
