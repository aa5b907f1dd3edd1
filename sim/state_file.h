#pragma once
// The chip's contents between runs: the raw code memory first, exactly the chip's size in
// address order (so cmp and xxd read it as an image), then a 16-byte trailer: the tag
// "VLNRSIM1", the chip as four digits ("2051"), the lock bits (bit 0 lock bit 1, bit 1
// lock bit 2) and three zero bytes.
#include <filesystem>

#include "sim/chip.h"

namespace velnor::sim {

inline constexpr std::size_t state_trailer_size = 16;

// A missing file is a new, erased chip. A file of another chip type, or one that is not
// a state file, is refused with BoardError saying what to do; it is never overwritten.
ChipContents load_state(const std::filesystem::path& path, ChipType type);

// Atomic: a temporary file beside it, fsync, rename. Throws BoardError on failure.
void save_state(const std::filesystem::path& path, ChipType type,
                const ChipContents& contents);

}  // namespace velnor::sim
