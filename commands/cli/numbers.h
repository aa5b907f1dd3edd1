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

}  // namespace velnor::commands
