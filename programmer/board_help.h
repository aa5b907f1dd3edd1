#pragma once
// The environment lines of the board programs' --help: the board choice with the
// simulated board's options, the trace and the timing.
#include <string>

#include "platform/board_setting.h"
#include "platform/timing_setting.h"
#include "sim/options.h"

namespace velnor::programmer {

inline std::string board_environment_help() {
  std::string text = "  VELNOR_BOARD   the board: " + platform::accepted_boards() +
                     "\n                 (unset: auto); the simulated board takes\n";
  for (const sim::OptionForm& form : sim::option_forms())
    text += "                   " + std::string(form.key) + "=" + std::string(form.values) + "\n";
  text +=
      "  VELNOR_TRACE   FILE: every port access and wait of the run, as text lines, or as\n"
      "                 a waveform for GTKWave when FILE ends in .vcd\n"
      "  VELNOR_TIMING  the waits: " + std::string(platform::accepted_timings) +
      " (unset: standard, the\n"
      "                 millisecond waits, but fast for velnor COMMAND; fast goes at the\n"
      "                 chip's own pace, keeping the data sheet's minimums)\n";
  return text;
}

}  // namespace velnor::programmer
