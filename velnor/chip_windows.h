#pragma once
// The windows of the seven screens that work on the chip: where each draws, in which
// attribute, under which heading, and with which closing prompt.
#include "velnor/kit.h"

namespace velnor::app {

struct ChipWindow {
  int left, top, right, bottom, style;
  unsigned char ui::Palette::*text_attribute;  // the frame is in att2
  const char* heading;
  const char* closing;
};

// Six of the windows share the main frame's right and bottom edge, in att8.
constexpr ChipWindow wide_chip_window(const char* heading, const char* closing) {
  return {30, 12, 80, 25, 1, &ui::Palette::att8, heading, closing};
}

inline constexpr ChipWindow signature_window{
    5, 3, 70, 15, 3, &ui::Palette::att2, "Read signature bytes", "\n\rPress any key to return"};
inline constexpr ChipWindow erase_window =
    wide_chip_window("Erase code data and lock bits", "\r\n\nPress any key to return");
inline constexpr ChipWindow blank_check_window =
    wide_chip_window("Checking if chip is erased", "\n\n\rPress any key to return.");
inline constexpr ChipWindow program_window =
    wide_chip_window("Programming code data", "\r\n\nPress any key to return.");
inline constexpr ChipWindow verify_window =
    wide_chip_window("Verifing chip data with memory", "\n\r\nPress any key to return.");
inline constexpr ChipWindow lock_bits_window =
    wide_chip_window("Programming lock bits", "\n\rPress any key to return.");
inline constexpr ChipWindow read_window =
    wide_chip_window("Reading chip data into memory", "\n\rPress any key to return.");

}  // namespace velnor::app
