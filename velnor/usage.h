/*
 * Assembles the help from fixed wording and from text that the driver, commands and programmer
 * code supply. main calls usage_text() on every start, whether or not help was asked for.
 */
#pragma once
// velnor's --help text.
#include <string>

#include "commands/run.h"
#include "driver/devices.h"
#include "programmer/board_help.h"

namespace velnor::app {

// "The full-screen programmer for the AT89C1051, AT89C2051 and AT89C4051:".
inline std::string chips_line() {
  std::string line = "The full-screen programmer for the ";
  line += driver::device_list(&driver::Device::chip, " and ");
  line += ":\n";
  return line;
}

inline std::string usage_text() {
  std::string text =
      "Usage: velnor\n"
      "       velnor COMMAND [options] [FILE]\n"
      "       velnor COMMAND --help | velnor help COMMAND\n"
      "       velnor --help | -h | --version\n"
      "\n";
  text += chips_line();
  // Starts in lower case because it carries on the sentence that chips_line() ends with a colon.
  text +=
      "a menu for every chip operation, the device, the port and the image files. It\n"
      "takes no arguments and needs a terminal of at least 80 x 25 cells. The port\n"
      "comes from velnor.cfg in the current directory, which SELECT PORT writes.\n"
      "\n";
  text += commands::commands_help();
  text +=
      "\n"
      "Environment:\n";
  // The ESCDELAY row is appended straight after this text, so the text must end with a newline or
  // the two would share a line.
  text += programmer::board_environment_help();
  text +=
      "  ESCDELAY       milliseconds that tell Esc from a key's sequence (default 25)\n"
      "\n"
      "Exit status of the full-screen program: 0 after QUIT TO DOS, 1 when it cannot\n"
      "start or the board's end of run failed, 128+N when ended by signal N.\n"
      "\n"
      "More: see man velnor\n";
  return text;
}

}  // namespace velnor::app
