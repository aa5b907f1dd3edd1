// Any bytes as a HEX file: no crash, no undefined behaviour, no access outside the image,
// and a refused file leaves the image exactly as it was.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "image/hex.h"
#include "image/image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  static constexpr std::int16_t sizes[] = {1024, 2048, 4096};
  velnor::image::Image image;
  image.byte_count = sizes[bytes[0] % 3];
  for (std::size_t i = 0; i < image.data.size(); ++i)
    image.data[i] = static_cast<std::uint8_t>(i * 13 + 5);
  const auto before = image.data;

  std::istringstream input(std::string(reinterpret_cast<const char*>(bytes + 1), size - 1));
  try {
    const velnor::image::HexLoadReport report = image.hex_to_bin(input);
    // Every counted byte took two digits of the input.
    if (2 * report.beyond_device() > size) __builtin_trap();
  } catch (const velnor::image::HexFormatError& refusal) {
    if (image.data != before || refusal.line() == 0) __builtin_trap();
  }
  return 0;
}
