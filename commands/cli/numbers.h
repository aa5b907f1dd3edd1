#pragma once
// The numbers of the command line and of the files a run reads (a serial list, a log):
// decimal, or hexadecimal after 0x.
#include <cstdint>
#include <optional>
#include <string_view>

namespace velnor::commands {

// A number: decimal, or hexadecimal after 0x; nothing for anything else, a sign or a
// value beyond 64 bits included.
std::optional<std::uint64_t> parse_number(std::string_view text);
// Whether `text` is written as a number but is one beyond 64 bits: too large, rather
// than no number at all.
bool beyond_64_bits(std::string_view text);

}  // namespace velnor::commands
