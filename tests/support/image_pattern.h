#pragma once
// A code image for tests that any seed makes again the same: bytes of a pseudo-random run,
// with 0xFF (an erased location, which programming skips) at every fifth address.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velnor::test_support {

// A driver test's code image: a buffer of the largest chip and the device's size, whose
// first `byte_count` bytes are what the driver programs and compares, and what a read
// fills.
struct CodeImage {
  std::array<std::uint8_t, 4096> data{};
  std::int16_t byte_count = 2048;

  std::size_t size() const { return static_cast<std::size_t>(byte_count); }
  std::span<const std::uint8_t> bytes() const { return std::span(data).first(size()); }
  void take(const std::vector<std::uint8_t>& chip) {
    std::copy(chip.begin(), chip.end(), data.begin());
  }
};

inline std::vector<std::uint8_t> pattern_bytes(std::size_t size, unsigned seed) {
  std::vector<std::uint8_t> bytes(size);
  unsigned x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = i % 5 == 2 ? std::uint8_t{0xFF} : static_cast<std::uint8_t>(x >> 16);
  }
  return bytes;
}

// The image's first byte_count bytes from the pattern of `seed`; the rest as they were.
template <typename Image>
void fill_pattern(Image& image, unsigned seed) {
  const std::vector<std::uint8_t> bytes =
      pattern_bytes(static_cast<std::size_t>(image.byte_count), seed);
  std::copy(bytes.begin(), bytes.end(), image.data.begin());
}

// How many of the image's first byte_count bytes are not 0xFF: the ones programming
// writes, and so the ones that fail to verify on a chip that took no programming.
template <typename Image>
int non_ff_count(const Image& image) {
  int n = 0;
  for (int i = 0; i < image.byte_count; ++i)
    if (image.data[static_cast<std::size_t>(i)] != 0xFF) ++n;
  return n;
}

}  // namespace velnor::test_support
