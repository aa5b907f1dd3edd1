#pragma once
// One Intel HEX record as text, with its checksum worked out, for tests that make HEX
// files of their own.
#include <cstdint>
#include <span>
#include <string>

namespace velnor::test_support {

// ':', byte count, address, type, the bytes and the checksum, in upper-case digits; no
// line end.
inline std::string hex_record(std::uint16_t address, std::span<const std::uint8_t> bytes,
                              std::uint8_t type = 0) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text = ":";
  unsigned sum = 0;
  auto put = [&](unsigned byte) {
    text += digits[(byte >> 4) & 0xFu];
    text += digits[byte & 0xFu];
    sum += byte;
  };
  put(static_cast<unsigned>(bytes.size()));
  put(address >> 8u);
  put(address & 0xFFu);
  put(type);
  for (const std::uint8_t byte : bytes) put(byte);
  put((0x100u - (sum & 0xFFu)) & 0xFFu);
  return text;
}

}  // namespace velnor::test_support
