/*
 * Keeps a value, a given flag and a source line for each address, so that a second, different
 * value is reported with the line of the first.
 */
#include "image/given_bytes.h"

#include <algorithm>

#include "image/hex_text.h"

namespace velnor::image {

std::string conflict_text(const Conflict& conflict) {
  return "address " + address_text(conflict.address) + " was given the value " +
         hex_digits(conflict.earlier_value, 2) + " on line " +
         std::to_string(conflict.earlier_line);
}

std::optional<Conflict> GivenBytes::give(std::uint16_t address, std::uint8_t value,
                                         std::size_t line) {
  if (given_[address]) {
    if (value_[address] == value) return std::nullopt;
    return Conflict{address, value_[address], line_of(address)};
  }
  value_[address] = value;
  given_[address] = true;
  ++count_;
  end_ = std::max<std::size_t>(end_, std::size_t{address} + 1);
  // Only the last run can grow. The cast lets it continue past the top: first FFFE with count 2
  // expects 0000 next.
  if (!runs_.empty() && runs_.back().line == line &&
      static_cast<std::uint16_t>(runs_.back().first + runs_.back().count) == address) {
    ++runs_.back().count;
  } else {
    runs_.push_back({address, 1, line});
  }
  return std::nullopt;
}

std::size_t GivenBytes::line_of(std::uint16_t address) const {
  for (const Run& run : runs_) {
    // The 16-bit difference also finds wrapped runs: from FFFE, address 0001 is at offset 3.
    if (static_cast<std::uint16_t>(address - run.first) < run.count) return run.line;
  }
  return 0;
}

}  // namespace velnor::image
