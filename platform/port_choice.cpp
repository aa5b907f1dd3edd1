#include "platform/port_choice.h"

#include <fstream>

namespace velnor::platform {

PortChoice determineport(const PortSettings& settings) {
  PortChoice choice;
  std::ifstream cfgfile(settings.config);
  if (!cfgfile.is_open()) {
    choice.config_missing = true;
    return choice;
  }
  const int printer = cfgfile.get();
  for (const Lpt lpt : {Lpt::lpt1, Lpt::lpt2})
    if (printer == config_character(lpt)) choice.lpt = lpt;
  return choice;
}

char config_character(Lpt lpt) { return lpt == Lpt::lpt2 ? '2' : '1'; }

}  // namespace velnor::platform
