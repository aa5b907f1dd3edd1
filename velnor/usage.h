#pragma once
// velnor's --help text.
#include <string>

#include "commands/usage.h"
#include "programmer/board_help.h"

namespace velnor::app {

inline std::string usage_text() {
  return "Usage: velnor\n"
         "       velnor COMMAND [options] [FILE]\n"
         "       velnor COMMAND --help | velnor help COMMAND\n"
         "       velnor --help | -h | --version\n"
         "\n"
         "The full-screen programmer for the AT89C1051, AT89C2051 and AT89C4051: a menu\n"
         "for every chip operation, the device, the port and the image files. It takes\n"
         "no arguments and needs a terminal of at least 80 x 25 cells. The port comes\n"
         "from velnor.cfg in the current directory, which SELECT PORT writes.\n"
         "\n" +
         commands::commands_usage() +
         "\n"
         "Environment:\n" +
         programmer::board_environment_help() +
         "  ESCDELAY       milliseconds that tell Esc from a key's sequence (default 25)\n"
         "\n"
         "Exit status of the full-screen program: 0 after QUIT TO DOS, 1 when it cannot\n"
         "start or the board's end of run failed, 128+N when ended by signal N.\n"
         "\n"
         "More: see man velnor\n";
}

}  // namespace velnor::app
