/*
 * Turns three environment settings into board factories and a choice of waits. Calling a maker
 * function only captures its arguments; the board is made when the returned factory runs, with the
 * simulator and the VCD writer handed over as callbacks.
 */
#include "programmer/board_settings.h"

#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "platform/timing_setting.h"
#include "sim/sim_board.h"
#include "sim/trace_vcd.h"

namespace velnor::programmer {

BoardSettings BoardSettings::from_environment() {
  // An unset variable gives null. The pointers refer to the environment's own storage, so changing
  // a variable later can invalidate them.
  return {std::getenv("VELNOR_BOARD"), std::getenv("VELNOR_TRACE"), std::getenv("VELNOR_TIMING")};
}

BoardMaker board_maker(const BoardSettings& settings,
                       std::shared_ptr<const platform::HeldPorts> held, std::ostream* messages) {
  // Copies the setting pointers, not their text, and shares ownership of the held ports.
  return [settings, held, messages] {
    return platform::make_board(
        settings.board, settings.trace,
        [messages](std::string_view options) {
          return messages != nullptr ? sim::make_sim_board(options, *messages)
                                     : sim::make_sim_board(options);
        },
        sim::make_vcd_trace, held);
  };
}

PortBoardMaker port_board_maker(const BoardSettings& settings,
                                std::shared_ptr<const platform::HeldPorts> held) {
  return [settings, held](const std::string& port, std::ostream& messages) {
    std::string trace;
    // Unset and empty both leave the name empty, which is passed on as null.
    if (settings.trace != nullptr && *settings.trace != '\0')
      trace = platform::name_for_port(settings.trace, port).string();
    return platform::make_board(
        settings.board, trace.empty() ? nullptr : trace.c_str(),
        [&port, &messages](std::string_view options) {
          return sim::make_sim_board_for_port(options, port, &messages);
        },
        sim::make_vcd_trace, held);
  };
}

const driver::Timing& timing_of(const char* setting) {
  return driver::timing_on_specified_bus(platform::parse_timing_setting(setting));
}

}  // namespace velnor::programmer
