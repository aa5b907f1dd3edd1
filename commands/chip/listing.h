#pragma once
// The repair bench's listing of a comparison (verify or blank with --all or --max): each
// location with the bits that differ, grouped into its runs, and the cause the
// differences point to.
#include <cstdint>
#include <string>
#include <vector>

#include "programmer/operations.h"

namespace velnor::commands {

// "bit 5 stuck at 1", "bits 0 and 3 stuck at 0, bit 7 stuck at 1": the chip's bits where
// they are not the file's.
std::string bits_text(std::uint8_t expected, std::uint8_t chip);

// The lines of the listing, each indented: a run of two or more locations has a line of
// its own ("0200H-02FFH: 256 locations, chip all FF") with its locations beneath; past
// the kept ones, how many more there are. `blank`: against FF, so no file byte or bits.
std::vector<std::string> listing_lines(const programmer::Differences& differences, bool blank);

// What the cause means and what to do, for verify; empty for none.
std::string cause_text(programmer::Cause cause);

}  // namespace velnor::commands
