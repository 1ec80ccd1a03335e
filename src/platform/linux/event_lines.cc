#include "platform/linux/event_lines.h"

#include <cstdio>

namespace pollwick::platform {
namespace {

const char* LevelName(EventType type) {
  switch (type) {
    case EventType::kError:
      return "error";
    case EventType::kWarning:
      return "warning";
    default:
      return "information";
  }
}

void AppendHexByte(std::string& out, const char* prefix, unsigned char byte) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "%s%02X", prefix, byte);
  out += hex;
}

// A JSON string body: `"` and `\` escaped, every byte outside printable ASCII as \u00XX,
// so a message of any bytes survives the trip.
std::string JsonEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte >= 0x7F) {
      AppendHexByte(out, "\\u00", byte);
    } else {
      out += c;
    }
  }
  return out;
}

// Control characters as \xXX, so a message can neither break a line of text nor drive a
// terminal: the C0 bytes, DEL, and the C1 controls in their UTF-8 form (C2 80 to C2 9F, which
// a UTF-8 terminal may act on, CSI among them). Every other byte is kept.
std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const bool c1 = byte == 0xC2 && i + 1 < text.size() &&
                    static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (c1) {
      AppendHexByte(out, "\\x", byte);
      AppendHexByte(out, "\\x", static_cast<unsigned char>(text[++i]));
    } else if (byte < 0x20 || byte == 0x7F) {
      AppendHexByte(out, "\\x", byte);
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::string JsonEventLine(const EventRecord& event, std::string_view time) {
  return "{\"time\":\"" + std::string(time) + "\",\"source\":\"" + JsonEscape(event.source) +
         "\",\"level\":\"" + LevelName(event.type) + "\",\"id\":" +
         std::to_string(event.event_id) + ",\"message\":\"" + JsonEscape(event.text) + "\"}\n";
}

std::string StderrEventLine(const EventRecord& event) {
  char head[48];
  std::snprintf(head, sizeof head, " %s 0x%08X: ", LevelName(event.type), event.event_id);
  return EscapeControls(event.source) + head + EscapeControls(event.text) + "\n";
}

std::string SyslogEventText(std::string_view text) { return EscapeControls(text); }

}  // namespace pollwick::platform
