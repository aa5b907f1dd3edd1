/*
 * Takes both figures in one pass over the bytes, the CRC through a table built at compile time.
 */
#include "image/checksum.h"

#include <array>

#include "image/hex_text.h"

namespace velnor::image {

namespace {

constexpr std::array<std::uint32_t, 256> crc_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> crc_by_byte = crc_table();

}  // namespace

std::string Checksums::crc32_text() const { return hex_digits(crc32, 8); }
std::string Checksums::sum_text() const { return hex_digits(sum, 4); }

Checksums checksums(std::span<const std::uint8_t> bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  std::uint32_t sum = 0;
  for (const std::uint8_t byte : bytes) {
    // One lookup stands for the eight shift steps of the low byte.
    crc = crc_by_byte[(crc ^ byte) & 0xFFu] ^ (crc >> 8);
    sum += byte;
  }
  // Empty input gives 0 for both; a 32-bit wrap of the sum leaves its low 16 bits right.
  return {crc ^ 0xFFFFFFFFu, static_cast<std::uint16_t>(sum)};
}

}  // namespace velnor::image
