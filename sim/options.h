#pragma once
// The text after "sim:" in VELNOR_BOARD.
#include <filesystem>
#include <string_view>

#include "sim/chip.h"

namespace velnor::sim {

struct Options {
  ChipType chip = ChipType::at89c2051;
  ChipDefect defect = ChipDefect::none;
  bool virtual_clock = false;
  std::filesystem::path state = "velnor-sim.chip";
};

// Throws BoardError naming the accepted forms for anything it does not know.
Options parse_options(std::string_view text);

}  // namespace velnor::sim
