// Feeds arbitrary bytes to the INI reader as the parameters file and as counters.defs, and
// takes them as a password that the install run writes and the agent reads back.
//
// Properties: a lookup does not depend on the case of the names, on CRLF line ends or on
// another section before the file; a value never holds a line break and never exceeds 2047
// bytes; `port` reads as an integer exactly when its text is a 32-bit decimal; a drive maps
// to what [Drives] says, C to "/" by default; a password the file can hold reads back as
// written, and only one it cannot hold is refused.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "fuzz/fuzz_check.h"
#include "platform/linux/config.h"
#include "platform/linux/profile.h"
#include "platform/system.h"
#include "support/errors.h"

namespace {

using pollwick::fuzz::Check;
using namespace pollwick::platform;

std::string SwapCase(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 32);
    else if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c + 32);
  }
  return text;
}

std::string WithCrlf(std::string_view content) {
  std::string out;
  for (char c : content) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

void CheckLookup(std::string_view content, const std::string& section, const std::string& key) {
  const std::optional<std::string> value = FindProfileValue(content, section, key);
  if (value) {
    Check(value->size() <= 2047, "a value is at most 2047 bytes");
    Check(value->find('\n') == std::string::npos, "a value holds no line break");
  }
  Check(FindProfileValue(content, SwapCase(section), SwapCase(key)) == value,
        "names match without regard to case");
  Check(FindProfileValue(WithCrlf(content), section, key) == value, "CRLF reads as LF");
  Check(FindProfileValue("[Other]\n" + key + "=x\n" + std::string(content), section, key) == value,
        "another section before the file changes nothing");
}

// The value of `text` as a 32-bit decimal integer (an unsigned value above INT32_MAX wraps),
// computed apart from the reader's own parser.
std::optional<int32_t> DecimalInt32(const std::string& text) {
  size_t i = text.size() > 0 && (text[0] == '+' || text[0] == '-') ? 1 : 0;
  const bool negative = i == 1 && text[0] == '-';
  if (i == text.size()) return std::nullopt;
  __int128 value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
    if (value > (__int128{1} << 33)) return std::nullopt;
  }
  if (negative ? value > (__int128{1} << 31) : value > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<int32_t>(
      static_cast<uint32_t>(static_cast<int64_t>(negative ? -value : value)));
}

struct Scratch {
  std::string root;
  std::string file;
  Scratch() {
    root = pollwick::fuzz::ScratchDirectory("pollwick-config-fuzz");
    Check(!root.empty(), "a scratch directory");
    file = root + "/fuzz.conf";
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
};

void CheckParamsFile(System& system, const Scratch& scratch, const std::string& content) {
  std::ofstream(scratch.file, std::ios::binary | std::ios::trunc) << content;
  SetConfigPath(scratch.file);
  const std::unique_ptr<ParamsKey> key = system.OpenParamsKey();
  Check(key != nullptr, "a readable file is the parameters key");

  const std::optional<std::string> port_text = FindProfileValue(content, "Params", "port");
  std::optional<int32_t> port;
  try {
    port = key->ReadInteger("port");
  } catch (const pollwick::ERegistryException&) {
  }
  Check(port == (port_text ? DecimalInt32(*port_text) : std::nullopt),
        "port reads exactly when it is a 32-bit decimal");

  std::string password = FindProfileValue(content, "Params", "password").value_or("");
  password.erase(std::min(password.find('\0'), password.size()));
  Check(key->ReadText("password") == password, "password reads up to its first NUL");

  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    const std::optional<std::string> mapped =
        FindProfileValue(content, "Drives", std::string(1, letter));
    std::optional<std::string> expected;
    if (mapped && !mapped->empty())
      expected = mapped;
    else if (letter == 'C')
      expected = "/";
    Check(DriveMountPoint(letter) == expected, "a drive maps to its [Drives] value");
  }
  Check(!DriveMountPoint('B') && !DriveMountPoint('['), "only C to Z are drives");

  // counters.defs: a key that is missing gives the default, a present one its value.
  const char* keys[] = {"W2K_SystemTotalProcessorTime", "W2K_MemoryCommitByte"};
  for (const char* name : keys) {
    const std::optional<std::string> value = FindProfileValue(content, "0x0409", name);
    Check(system.ReadProfileString(scratch.file, "0x0409", name, "\x01") == value.value_or("\x01"),
          "a missing key gives the default");
  }
}

// The install run writes the password; the agent must read back exactly that.
void CheckPasswordRoundTrip(System& system, const Scratch& scratch, const std::string& password,
                            int32_t port) {
  SetConfigSettings({});  // the defaults: root "/", the config file under it
  SetRootDirectory(scratch.root);
  const bool storable = password.size() <= 2047 &&
                        password.find_first_of(std::string_view("\n\r\0", 3)) == std::string::npos;
  bool created = true;
  try {
    system.CreateParamsKey(port, password);
  } catch (const pollwick::ERegistryException&) {
    created = false;
  }
  Check(created == storable, "only a password the file cannot hold is refused");
  if (created) {
    const std::unique_ptr<ParamsKey> key = system.OpenParamsKey();
    Check(key && key->ReadText("password") == password, "the written password reads back");
    Check(key->ReadInteger("port") == port, "the written port reads back");
  }
  system.DeleteParamsAndProductKeys();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Scratch scratch;
  static std::unique_ptr<System> system = NewSystem();
  const std::string content(pollwick::fuzz::AsText(data, size));
  for (const char* key : {"port", "password"}) CheckLookup(content, "Params", key);
  CheckLookup(content, "Drives", "D");
  CheckLookup(content, "0x0409", "W2K_MemoryCommitLimit");
  CheckPasswordRoundTrip(*system, scratch, content, static_cast<int32_t>(size * 2654435761u));
  CheckParamsFile(*system, scratch, content);
  return 0;
}
