#include "programmer/board_settings.h"

#include <cstdlib>
#include <string_view>

#include "platform/timing_setting.h"
#include "sim/sim_board.h"
#include "sim/trace_vcd.h"

namespace velnor::programmer {

BoardSettings BoardSettings::from_environment() {
  return {std::getenv("VELNOR_BOARD"), std::getenv("VELNOR_TRACE"), std::getenv("VELNOR_TIMING")};
}

BoardMaker board_maker(const BoardSettings& settings,
                       std::shared_ptr<const platform::HeldPorts> held, std::ostream* messages) {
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

const driver::Timing& timing_of(const char* setting) {
  return driver::timing_for(platform::parse_timing_setting(setting));
}

}  // namespace velnor::programmer
