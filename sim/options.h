#pragma once
// The text after "sim:" in VELNOR_BOARD.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "sim/chip.h"

namespace velnor::sim {

struct Options {
  ChipType chip = ChipType::at89c2051;
  ChipDefect defect = ChipDefect::none;
  bool virtual_clock = false;
  // The chip's byte write cycle (tWC): typical by default, up to the data sheet's longest,
  // or drawn anew for each byte between two such times.
  WriteCycle write_cycle;
  std::filesystem::path state = "velnor-sim.chip";
  // A folder of chips in place of one (sim/tray.h): empty for the one chip above.
  std::filesystem::path tray;
  // False: nothing behind the port, neither the 8255 nor a socket; the data lines float
  // high whenever the port does not drive them.
  bool board = true;
  // pause=N: at its Nth bus access the board stops the program (SIGSTOP) after saying so,
  // as a breakpoint: the chip's state file, the trace and the program can be looked at,
  // a signal sent, and SIGCONT goes on. 0: never.
  std::uint64_t pause_at = 0;
};

// The options the simulated board knows: each key with its values, '|' between them, or a
// placeholder in capitals for a value of the user's own.
struct OptionForm {
  std::string_view key;
  std::string values;
};
// The chip's values are those of the simulated parts (chip.h).
const std::vector<OptionForm>& option_forms();

// "chip=1051|2051|4051|none, fault=busy|noprog, ...": the forms above, for messages.
std::string accepted_options();

// Throws BoardError naming the accepted forms for anything it does not know, and one
// saying why for tray= given with chip=, fault= or state=, which a tray's files give.
Options parse_options(std::string_view text);

}  // namespace velnor::sim
