/*
 * Reads a whole text as one unsigned 64-bit number.
 */
#include "commands/cli/numbers.h"

#include <charconv>

namespace velnor::commands {

std::optional<std::uint64_t> parse_number(std::string_view text) {
  int base = 10;
  // A bare "0x" is too short for this, stays decimal and is refused at its x.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace velnor::commands
