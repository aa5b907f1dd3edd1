#pragma once
// A test puts the program in the state it needs before it runs a screen, and reads it
// afterwards: the settings are the program's own, and no screen is run to set them.
#include "velnor/velnor.h"

namespace velnor::app::testing {

class SettingsProbe {
 public:
  static Settings& of(Velnor& program) { return program.settings_; }
};

inline Settings& settings(Velnor& program) { return SettingsProbe::of(program); }

}  // namespace velnor::app::testing
