#pragma once
// quillet's --help text.
#include <string>

#include "programmer/board_help.h"

namespace velnor::quillet {

inline std::string usage_text() {
  return "Usage: quillet filename device lock_bits\n"
         "       quillet --help | -h | --version\n"
         "\n"
         "Loads filename.hex, erases, programs and verifies one AT89C1051, AT89C2051 or\n"
         "AT89C4051, and programs both lock bits when asked. The port comes from\n"
         "velnor.cfg in the current directory: 1 for LPT1, 2 for LPT2.\n"
         "\n"
         "  filename   the HEX file's name without \".hex\"\n"
         "  device     first character 1, 2 or 4: AT89C1051, AT89C2051 or AT89C4051\n"
         "  lock_bits  first character l to program both lock bits after a good verify,\n"
         "             n not to\n"
         "\n"
         "Environment:\n" +
         programmer::board_environment_help() +
         "\n"
         "Exit status: 0 when every location verified and the chip holds the whole\n"
         "file, 1 on any failure, 128+N when ended by signal N.\n"
         "\n"
         "More: see man quillet\n";
}

}  // namespace velnor::quillet
