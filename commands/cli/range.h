#pragma once
// The repair bench's words on the command line: a part of the chip (--range) and a byte
// (--fill), each read the one way and refused with what is wrong.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "programmer/operations.h"

namespace velnor::commands {

// An address or a byte: hexadecimal after 0x or before a trailing H (either case), or
// decimal. Nothing for anything else, or beyond `most`.
std::optional<std::size_t> parse_address(std::string_view text, std::size_t most);

// "START-END" (END inclusive) or "START+LENGTH" into `range`. Returns what is wrong
// (malformed, reversed, empty, beyond the 64 KB of an image), empty when it is taken.
std::string parse_range(std::string_view text, programmer::AddressRange& range);

// A byte of --fill; what is wrong, empty when it is taken.
std::string parse_byte(std::string_view text, std::uint8_t& byte);

// "0100H-01FFH".
std::string range_text(const programmer::AddressRange& range);

}  // namespace velnor::commands
