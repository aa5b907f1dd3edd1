#pragma once
// A tray of chips for the simulated board: a folder of state files, one chip each, put
// in the socket one after the other, as an operator takes them off a tray. A file's
// trailer gives its chip; its name's extension may give the chip's defect: ".busy" never
// becomes ready, ".noprog" ignores programming pulses, as fault= does for a single chip.
#include <filesystem>
#include <vector>

#include "sim/chip.h"

namespace velnor::sim {

struct TrayChip {
  std::filesystem::path file;
  ChipType type = ChipType::none;
  ChipDefect defect = ChipDefect::none;
};

// The defect a tray file's name gives it.
ChipDefect defect_from_name(const std::filesystem::path& file);

// The chips of `folder` in name order (byte order, so 01 to 10 with leading zeros).
// Names that begin with a dot and the lock files of state files ("NAME.lock") are left
// out; anything else must be a state file of a chip. Throws BoardError, naming the file
// and what is wrong with it, for a folder that cannot be listed, holds no chip, or holds
// anything that is not a chip's state file: the run is refused before it starts, rather
// than at the chip that is not one.
std::vector<TrayChip> load_tray(const std::filesystem::path& folder);

}  // namespace velnor::sim
