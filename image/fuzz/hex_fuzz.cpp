// Any bytes as a HEX file for the image load, and as a file of any format for the image
// file readers: no crash, no undefined behaviour, no access outside the image, a refused
// HEX load leaves the image exactly as it was, and a file image holds no more than its
// input gave.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "image/file_image.h"
#include "image/hex.h"
#include "image/image.h"

namespace {

using velnor::image::FileFormat;

void load_into_the_image(std::uint8_t selector, const std::string& text) {
  static constexpr std::size_t sizes[] = {1024, 2048, 4096};
  constexpr std::size_t largest = 4096;
  static const std::vector<std::uint8_t> before = [] {
    std::vector<std::uint8_t> bytes(velnor::image::address_space);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + 5);
    return bytes;
  }();
  velnor::image::FileImage image;
  image.write(0, before);

  std::istringstream input(text);
  try {
    const velnor::image::HexLoadReport report =
        velnor::image::hex_to_bin(image, input, {sizes[selector % 3], largest});
    // Every counted byte took two digits of the input.
    if (2 * report.beyond_device() > text.size()) __builtin_trap();
    // Nothing is stored at or above the largest device.
    const auto after = image.device_bytes(velnor::image::address_space);
    if (!std::equal(after.begin() + largest, after.end(), before.begin() + largest))
      __builtin_trap();
  } catch (const velnor::image::FormatError& refusal) {
    if (image.device_bytes(velnor::image::address_space) != before || refusal.line() == 0)
      __builtin_trap();
  }
}

void read_as_a_file(std::uint8_t selector, const std::string& text) {
  static constexpr std::optional<FileFormat> choices[] = {std::nullopt, FileFormat::hex,
                                                          FileFormat::srec, FileFormat::bin};
  std::istringstream input(text);
  try {
    const velnor::image::FileImage file =
        velnor::image::read_file_image(input, choices[selector / 3 % 4]);
    if (file.end() > velnor::image::address_space || file.given_count() > file.end())
      __builtin_trap();
    // A text format spells every byte in two digits.
    const std::size_t per_byte = file.format() == FileFormat::bin ? 1 : 2;
    if (per_byte * file.given_count() > text.size()) __builtin_trap();
  } catch (const velnor::image::FormatError& refusal) {
    const bool lineless = refusal.kind() == velnor::image::FormatError::Kind::too_large;
    if ((refusal.line() == 0) != lineless) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(bytes + 1), size - 1);
  load_into_the_image(bytes[0], text);
  read_as_a_file(bytes[0], text);
  return 0;
}
