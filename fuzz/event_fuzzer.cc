// Feeds arbitrary bytes as an event (level, identifier, source and message) to the three
// text forms the Linux event sinks write.
//
// Properties: each form is one line, ended by its only line break, with no other control
// character (C0, DEL, C1 in UTF-8); the JSON line decodes back to the source and message
// byte for byte; the standard error line does too wherever the message holds no "\x" of
// its own.
#include <cstring>
#include <optional>
#include <string>

#include "fuzz/fuzz_check.h"
#include "platform/linux/event_lines.h"

namespace {

using pollwick::fuzz::Check;
using namespace pollwick::platform;

bool IsControl(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

void CheckOneLine(const std::string& line) {
  Check(line.ends_with('\n'), "a line ends with a line break");
  for (size_t i = 0; i + 1 < line.size(); ++i) {
    Check(!IsControl(line[i]), "no control byte in a line");
    const auto next = static_cast<unsigned char>(line[i + 1]);
    Check(line[i] != '\xC2' || next < 0x80 || next > 0x9F, "no C1 control in a line");
  }
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Decodes the JSON string that starts at `text` (after its opening quote) up to its closing
// quote, which `text` is left past. nullopt for anything a strict reader would refuse.
std::optional<std::string> DecodeJsonString(std::string_view& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      text.remove_prefix(i + 1);
      return out;
    }
    if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i == text.size()) return std::nullopt;
    const char e = text[i];
    if (e == '"' || e == '\\' || e == '/') {
      out += e;
    } else if (e == 'u' && i + 4 < text.size() && text.substr(i + 1, 2) == "00" &&
               HexValue(text[i + 3]) >= 0 && HexValue(text[i + 4]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 3]) * 16 + HexValue(text[i + 4]));
      i += 4;
    } else {
      return std::nullopt;  // other escapes are valid JSON but never written
    }
  }
  return std::nullopt;
}

bool Consume(std::string_view& text, std::string_view expected) {
  if (!text.starts_with(expected)) return false;
  text.remove_prefix(expected.size());
  return true;
}

std::string_view LevelWord(EventType type) {
  return type == EventType::kError     ? "error"
         : type == EventType::kWarning ? "warning"
                                       : "information";
}

void CheckJsonLine(const EventRecord& event) {
  const std::string line = JsonEventLine(event, "2026-01-02T03:04:05.678Z");
  CheckOneLine(line);
  std::string_view rest = line;
  Check(Consume(rest, "{\"time\":\"2026-01-02T03:04:05.678Z\",\"source\":\""), "time first");
  Check(DecodeJsonString(rest) == event.source, "the source decodes back");
  Check(Consume(rest, ",\"level\":\"") && Consume(rest, LevelWord(event.type)) &&
            Consume(rest, "\",\"id\":" + std::to_string(event.event_id) + ",\"message\":\""),
        "level and id as given");
  Check(DecodeJsonString(rest) == event.text, "the message decodes back");
  Check(rest == "}\n", "the object ends the line");
}

// Undoes \xHH.
std::string DecodeHexEscapes(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i, 2) == "\\x" && i + 3 < text.size() && HexValue(text[i + 2]) >= 0 &&
        HexValue(text[i + 3]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 2]) * 16 + HexValue(text[i + 3]));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

void CheckStderrLine(const EventRecord& event) {
  const std::string line = StderrEventLine(event);
  CheckOneLine(line);
  CheckOneLine(SyslogEventText(event.text) + "\n");
  if (event.text.find("\\x") != std::string_view::npos ||
      event.source.find("\\x") != std::string_view::npos) {
    return;
  }
  char head[48];
  std::snprintf(head, sizeof head, " %s 0x%08X: ", LevelWord(event.type).data(), event.event_id);
  Check(DecodeHexEscapes(line) == std::string(event.source) + head + std::string(event.text) + "\n",
        "the stderr line decodes back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const EventType types[] = {EventType::kError, EventType::kWarning, EventType::kInformation};
  uint32_t id;
  std::memcpy(&id, data + 1, sizeof id);
  const std::string_view text = pollwick::fuzz::AsText(data + 5, size - 5);
  // The source is the part of the text before its first NUL: a name the agent chose.
  const EventRecord event{text.substr(0, text.find('\0')), types[data[0] % 3], id, text};
  CheckJsonLine(event);
  CheckStderrLine(event);
  return 0;
}
