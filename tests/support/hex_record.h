#pragma once
// One Intel HEX record or S-record as text, with its checksum worked out, for tests that
// make such files of their own.
#include <cstdint>
#include <span>
#include <string>

namespace velnor::test_support {

// Bytes as upper-case digit pairs after a record's start, and their sum.
struct DigitPairs {
  std::string text;
  unsigned sum = 0;

  void put(unsigned byte) {
    static constexpr char digits[] = "0123456789ABCDEF";
    text += digits[(byte >> 4) & 0xFu];
    text += digits[byte & 0xFu];
    sum += byte;
  }
};

// ':', byte count, address, type, the bytes and the checksum; no line end.
inline std::string hex_record(std::uint16_t address, std::span<const std::uint8_t> bytes,
                              std::uint8_t type = 0) {
  DigitPairs record{":"};
  record.put(static_cast<unsigned>(bytes.size()));
  record.put(address >> 8u);
  record.put(address & 0xFFu);
  record.put(type);
  for (const std::uint8_t byte : bytes) record.put(byte);
  record.put((0x100u - (record.sum & 0xFFu)) & 0xFFu);
  return record.text;
}

// 'S', the type digit, the count, `address` in `address_size` bytes, the bytes and the
// ones' complement checksum; no line end.
inline std::string srec_record(int type, std::uint32_t address, int address_size,
                               std::span<const std::uint8_t> bytes = {}) {
  DigitPairs record{"S" + std::to_string(type)};
  record.put(static_cast<unsigned>(address_size) + static_cast<unsigned>(bytes.size()) + 1);
  for (int i = address_size - 1; i >= 0; --i) record.put((address >> (8 * i)) & 0xFFu);
  for (const std::uint8_t byte : bytes) record.put(byte);
  record.put(~record.sum & 0xFFu);
  return record.text;
}

}  // namespace velnor::test_support
