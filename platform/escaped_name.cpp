#include "platform/escaped_name.h"

#include <cstdio>

namespace velnor::platform {

namespace {

void octal(std::string& out, unsigned char byte) {
  char text[8];
  std::snprintf(text, sizeof text, "\\%03o", byte);
  out += text;
}

// The length of the UTF-8 character at the start of `rest`, 0 when it is none (a stray
// continuation byte, a sequence cut short, an overlong form, a surrogate, beyond U+10FFFF).
std::size_t utf8_length(std::string_view rest, char32_t& code) {
  const auto lead = static_cast<unsigned char>(rest[0]);
  std::size_t length = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  if (rest.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(rest[i]);
    if ((next & 0xC0) != 0x80) return 0;
    code = code << 6 | (next & 0x3F);
  }
  const char32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::string escaped_name(std::string_view name) {
  std::string shown;
  shown.reserve(name.size());
  while (!name.empty()) {
    const auto byte = static_cast<unsigned char>(name[0]);
    if (byte >= 0x80) {
      char32_t code = 0;
      const std::size_t length = utf8_length(name, code);
      if (length == 0 || code < 0xA0) {
        // Each byte of a character that is no letter, or of none at all.
        const std::size_t bytes = length == 0 ? 1 : length;
        for (std::size_t i = 0; i < bytes; ++i) octal(shown, static_cast<unsigned char>(name[i]));
        name.remove_prefix(bytes);
      } else {
        shown.append(name.substr(0, length));
        name.remove_prefix(length);
      }
      continue;
    }
    name.remove_prefix(1);
    switch (byte) {
      case '\\': shown += "\\\\"; continue;
      case '\a': shown += "\\a"; continue;
      case '\b': shown += "\\b"; continue;
      case '\t': shown += "\\t"; continue;
      case '\n': shown += "\\n"; continue;
      case '\v': shown += "\\v"; continue;
      case '\f': shown += "\\f"; continue;
      case '\r': shown += "\\r"; continue;
      default: break;
    }
    if (byte < 0x20 || byte == 0x7F)
      octal(shown, byte);
    else
      shown += static_cast<char>(byte);
  }
  return shown;
}

}  // namespace velnor::platform
