/*
 * ReadProfileString reads the whole file through ReadWholeFile, then hands the text to
 * FindProfileValue, which walks it one line at a time. While walking, it tracks whether it is
 * inside the first section whose name matches the one asked for. It returns the first matching
 * key's value, trimmed and unquoted and cut to kMaxValue bytes. An unreadable file, a missing
 * section or a missing key gives the caller's default instead.
 */
#include "platform/linux/profile.h"

#include <fstream>
#include <sstream>

#include "platform/linux/native.h"
#include "support/ascii.h"

namespace pollwick::platform {
namespace {

constexpr size_t kMaxValue = 2047;  // a 2048-byte buffer with its NUL

// Yields an empty view for an all-blank line; "  a b \r" becomes "a b".
std::string_view Trim(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n\v\f";
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// Quotes are removed only when the value has at least two bytes and both ends hold the same quote
// character, so a lone "\"" or "\"abc'" is kept whole.
std::string Unquote(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return std::string(value.substr(0, kMaxValue));
}

}  // namespace

std::optional<std::string> FindProfileValue(std::string_view content, std::string_view section,
                                            std::string_view key) {
  bool seen_section = false;
  bool in_section = false;
  while (!content.empty()) {
    const size_t end = content.find('\n');
    const std::string_view line = Trim(content.substr(0, end));
    // A last line without a line end empties `content`, which ends the loop.
    content = end == std::string_view::npos ? std::string_view() : content.substr(end + 1);
    if (line.starts_with('[')) {
      if (in_section) return std::nullopt;  // only the first matching section counts
      const size_t close = line.find(']');
      // A header with no closing bracket takes the rest of the line as its name, so "[abc" names
      // "abc".
      const std::string_view name =
          Trim(line.substr(1, close == line.npos ? line.npos : close - 1));
      // A section name seen again later does not reopen, because seen_section stays set.
      in_section = !seen_section && EqualIgnoringAsciiCase(name, section);
      seen_section = seen_section || in_section;
      continue;
    }
    const size_t equals = line.find('=');
    if (!in_section || equals == std::string_view::npos) continue;
    if (EqualIgnoringAsciiCase(Trim(line.substr(0, equals)), key)) {
      // Only the first '=' splits the line, so the value may itself contain '='.
      return Unquote(Trim(line.substr(equals + 1)));
    }
  }
  return std::nullopt;
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream content;
  content << file.rdbuf();
  if (file.bad()) return std::nullopt;
  return content.str();
}

std::string ReadProfileString(const std::string& file, const std::string& section,
                              const std::string& key, const std::string& default_value) {
  // A missing or unreadable file gives the default, as a missing key does.
  const std::optional<std::string> content = ReadWholeFile(file);
  if (!content) return default_value;
  return FindProfileValue(*content, section, key).value_or(default_value);
}

}  // namespace pollwick::platform
