#include "image/given_bytes.h"

#include "image/hex_text.h"

namespace velnor::image {

std::string conflict_text(const Conflict& conflict) {
  return "address " + hex_digits(conflict.address, 4) + "H was given the value " +
         hex_digits(conflict.earlier_value, 2) + " on line " +
         std::to_string(conflict.earlier_line);
}

std::optional<Conflict> GivenBytes::give(std::uint16_t address, std::uint8_t value,
                                         std::size_t line) {
  if (line_[address] != 0) {
    if (value_[address] == value) return std::nullopt;
    return Conflict{address, value_[address], line_[address]};
  }
  value_[address] = value;
  line_[address] = line;
  return std::nullopt;
}

}  // namespace velnor::image
