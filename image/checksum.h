#pragma once
// The figures a production line compares a chip's image with its release sheet by,
// taken over the device's whole size with erased bytes as FF (FileImage::device_bytes).
#include <cstdint>
#include <span>
#include <string>

namespace velnor::image {

struct Checksums {
  // The CRC-32 of zlib, PNG and Ethernet: reflected polynomial EDB88320, all ones in and
  // out, so "123456789" gives CBF43926.
  std::uint32_t crc32 = 0;
  // Every byte added up, modulo 65536.
  std::uint16_t sum = 0;

  std::string crc32_text() const;  // 8 hex digits
  std::string sum_text() const;    // 4 hex digits
};

Checksums checksums(std::span<const std::uint8_t> bytes);

}  // namespace velnor::image
