#pragma once
// The hex views of dump: the canonical one of hexdump -C, and a file beside the chip.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace velnor::commands {

// `bytes`, whose first is at `start`, as `hexdump -C` shows them: each line the address
// in 8 hex digits, 16 bytes in two groups of 8, the printable characters between bars; a
// line that repeats the one before it, and any more like it, as one "*"; last the address
// one past the end. Nothing for no bytes.
std::string canonical_view(std::span<const std::uint8_t> bytes, std::size_t start);

// How dump marks a byte the chip has otherwise than the file.
enum class Marking {
  marker,  // a '*' in place of the space before the byte
  colour,  // the byte in reverse video, for a terminal
};

// `file` and `chip` (the same length, the first at `start`) side by side, 16 bytes a
// line on a terminal of 116 `columns` or more, else 8 (0: no terminal, as 80), each
// differing byte marked in both; repeated lines collapsed as above.
std::string side_by_side_view(std::span<const std::uint8_t> file,
                              std::span<const std::uint8_t> chip, std::size_t start,
                              Marking marking, int columns);

}  // namespace velnor::commands
