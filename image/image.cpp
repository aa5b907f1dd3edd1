#include "image/image.h"

namespace velnor::image {

void Image::clear_data() {
  for (int i = 0; i < byte_count; ++i) data[static_cast<std::size_t>(i)] = 0xFF;
}

HexLoadReport Image::hex_to_bin(std::istream&) { return {}; }

}  // namespace velnor::image
