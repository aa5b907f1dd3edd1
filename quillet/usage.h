/*
 * Assembles the help text as one string, with fixed wording around two generated parts: the device
 * row, built from the driver's device list, and the environment section, supplied by the
 * programmer code. Neither function keeps state, so each call builds the text anew.
 */
#pragma once
// quillet's --help text.
#include <string>

#include "driver/devices.h"
#include "programmer/board_help.h"

namespace velnor::quillet {

// "  device     first character 1, 2 or 4: AT89C1051, AT89C2051 or AT89C4051".
inline std::string device_line() {
  std::string line = "  device     first character ";
  // The digit is a single char, so it is wrapped as a string of length one.
  line += driver::device_list([](const driver::Device& d) { return std::string(1, d.digit); },
                              ", ", " or ");
  line += ": ";
  line += driver::device_list(&driver::Device::chip, " or ");
  line += "\n";
  return line;
}

inline std::string usage_text() {
  std::string text =
      "Usage: quillet filename device lock_bits\n"
      "       quillet --help | -h | --version\n"
      "\n"
      "Loads filename.hex, erases, programs and verifies one chip, and programs both\n"
      "lock bits when asked. The port comes from velnor.cfg in the current\n"
      "directory: 1 for LPT1, 2 for LPT2.\n"
      "\n"
      "  filename   the HEX file's name without \".hex\"\n";
  // The row brings its own indent and newline; its description starts after 13 characters, like
  // those of filename and lock_bits.
  text += device_line();
  text +=
      "  lock_bits  first character l to program both lock bits after a good verify,\n"
      "             n not to\n"
      "\n"
      "Environment:\n";
  // The next literal opens with a newline, which gives a blank line only if this text ends its own
  // last line.
  text += programmer::board_environment_help();
  text +=
      "\n"
      "Exit status: 0 when every location verified and the chip holds the whole\n"
      "file, 1 on any failure, 128+N when ended by signal N.\n"
      "\n"
      "More: see man quillet\n";
  return text;
}

}  // namespace velnor::quillet
