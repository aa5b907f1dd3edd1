#include "commands/cli/range.h"

#include <cctype>
#include <string>

#include "commands/cli/numbers.h"
#include "image/given_bytes.h"
#include "image/hex_text.h"

namespace velnor::commands {

// The serial numbers' numbers (0x or decimal), and the suite's own 100H besides.
std::optional<std::size_t> parse_address(std::string_view text, std::size_t most) {
  const bool trailing_h = text.size() > 1 && (text.back() == 'H' || text.back() == 'h') &&
                          !(text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'));
  std::string number;
  if (trailing_h) {
    number = "0x";
    number += text.substr(0, text.size() - 1);
  } else {
    number = text;
  }
  const std::optional<std::uint64_t> value = parse_number(number);
  if (!value || *value > most) return std::nullopt;
  return static_cast<std::size_t>(*value);
}

std::string parse_range(std::string_view text, programmer::AddressRange& range) {
  constexpr const char* forms =
      "give START-END (END included) or START+LENGTH, each hexadecimal as 0x100 or 100H, or "
      "decimal";
  const std::size_t cut = text.find_first_of("-+");
  if (cut == std::string_view::npos || text.find_first_of("-+", cut + 1) != std::string_view::npos)
    return forms;
  const bool length = text[cut] == '+';
  const std::string_view first = text.substr(0, cut);
  const std::string_view second = text.substr(cut + 1);
  // Beyond 64 KB is refused as such, not as a malformed number.
  constexpr std::size_t any = std::size_t{1} << 32;
  const auto start = parse_address(first, any);
  if (!start) return "START '" + std::string(first) + "' is not a number: " + forms;
  const auto other = parse_address(second, any);
  if (!other) {
    return std::string(length ? "LENGTH '" : "END '") + std::string(second) +
           "' is not a number: " + forms;
  }
  if (length && *other == 0) return "the range is empty (LENGTH 0)";
  if (!length && *other < *start) {
    return "END " + image::address_text(*other) + " comes before START " +
           image::address_text(*start) + "; give the lower address first";
  }
  const std::size_t size = length ? *other : *other - *start + 1;
  if (*start >= image::address_space || size > image::address_space - *start)
    return "it goes beyond the 64 KB of an image (FFFFH)";
  range = {*start, size};
  return {};
}

std::string parse_byte(std::string_view text, std::uint8_t& byte) {
  const auto value = parse_address(text, 0xFF);
  if (!value) return "not a byte: give 00 to FF as 0xFF or FFH, or 0 to 255";
  byte = static_cast<std::uint8_t>(*value);
  return {};
}

std::string range_text(const programmer::AddressRange& range) {
  return image::address_text(range.start) + "-" + image::address_text(range.end() - 1);
}

}  // namespace velnor::commands
