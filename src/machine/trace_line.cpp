/*
 * Turns one recorded event into a single JSON object, closed but without a line end. TraceLine
 * writes the time and the event's name first, then adds the fields that belong to that kind. Text
 * fields go through JsonString for quoting and escaping, while numbers are pasted in as they come.
 * Nothing is kept between calls.
 */
#include "machine/trace_line.hpp"

#include <string>
#include <string_view>

namespace keyshow {

namespace {

const char* EventName(EventKind kind) {
  switch (kind) {
    case EventKind::kStart: return "start";
    case EventKind::kReseed: return "reseed";
    case EventKind::kRound: return "round";
    case EventKind::kMode: return "mode";
    case EventKind::kClear: return "clear";
    case EventKind::kColors: return "colors";
    case EventKind::kTone: return "tone";
    case EventKind::kSpeaker: return "speaker";
    case EventKind::kPause: return "pause";
    case EventKind::kPauseEnd: return "pause-end";
    case EventKind::kWait: return "wait";
    case EventKind::kKey: return "key";
    case EventKind::kFrame: return "frame";
    case EventKind::kText: return "text";
    case EventKind::kEnd: return "end";
  }
  // Reached only by a value outside the listed kinds.
  return "unknown";
}

const char* WaiterName(WaitBy by) {
  switch (by) {
    case WaitBy::kScene: return "scene";
    case WaitBy::kScheduler: return "scheduler";
    case WaitBy::kPrompt: return "prompt";
  }
  return "unknown";
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    // Where plain char is signed, a byte of 0x80 or more would be negative, pass the test below
    // 0x20 and index kHex out of range. As unsigned it goes through unchanged, so UTF-8 text stays
    // as it is.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      constexpr std::string_view kHex = "0123456789abcdef";
      out += "\\u00";
      out += kHex[byte >> 4U];
      out += kHex[byte & 0xFU];
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string TraceLine(std::int64_t t, const Event& event) {
  std::string line = "{\"t\":" + std::to_string(t) + ",\"ev\":\"" + EventName(event.kind) + '"';
  // Pastes the value in unquoted, so text must come through JsonString first. The leading comma is
  // right because t and ev are already there.
  const auto field = [&line](const char* name, const std::string& value) {
    line += ",\"";
    line += name;
    line += "\":";
    line += value;
  };
  switch (event.kind) {
    case EventKind::kStart: field("clock", ExactNumber(event.number, event.single)); break;
    case EventKind::kReseed: field("x", ExactNumber(event.number, event.single)); break;
    case EventKind::kRound: field("n", std::to_string(event.a)); break;
    case EventKind::kColors:
      field("bg", std::to_string(event.a));
      field("palette", std::to_string(event.b));
      break;
    case EventKind::kTone:
      field("hz", std::to_string(event.a));
      field("periods", std::to_string(event.b));
      break;
    case EventKind::kSpeaker: field("hz", std::to_string(event.a)); break;
    case EventKind::kPause: field("seconds", ExactNumber(event.number, event.single)); break;
    case EventKind::kWait: field("by", JsonString(WaiterName(event.by))); break;
    case EventKind::kFrame: field("file", JsonString(event.text)); break;
    case EventKind::kText: field("text", JsonString(event.text)); break;
    case EventKind::kEnd: field("code", std::to_string(event.a)); break;
    case EventKind::kMode:
    case EventKind::kClear:
    case EventKind::kPauseEnd:
    case EventKind::kKey: break;
  }
  line += '}';
  return line;
}

}  // namespace keyshow
