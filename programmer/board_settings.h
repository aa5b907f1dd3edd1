#pragma once
// Which board a program drives, and how: VELNOR_BOARD (the backend, or the simulator with
// its options), VELNOR_TRACE (a text trace or a waveform) and VELNOR_TIMING (the waits),
// read and refused in this one place for every program.
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

#include "driver/timing.h"
#include "platform/board.h"
#include "platform/sudo.h"

namespace velnor::programmer {

struct BoardSettings {
  const char* board = nullptr;   // VELNOR_BOARD
  const char* trace = nullptr;   // VELNOR_TRACE
  const char* timing = nullptr;  // VELNOR_TIMING

  // The program's environment as it is now.
  static BoardSettings from_environment();
};

// Makes the board the settings name; throws BoardError, naming the accepted forms, when
// it is refused.
using BoardMaker = std::function<std::unique_ptr<platform::Board>()>;

// The board maker of a program. `held` are the ports taken before root was given up. The
// simulated board's own lines go to `messages`, each ending in a line end, for a program
// that shows them itself (which keeps the stream alive for the board's life); without it
// they go to standard error, each starting on a line of its own, as a console program's
// prompts may have left the line open.
BoardMaker board_maker(const BoardSettings& settings,
                       std::shared_ptr<const platform::HeldPorts> held,
                       std::ostream* messages = nullptr);

// Makes the board of one port among several that a run drives at once, each board its
// own object on its own port: `port` ("1", "2", "parport3") gives the simulated board its
// own tray and state file (sim::options_for_port) and a trace its own file, the port put
// into the name before its extension ("trace-2.vcd"). The simulated board's own lines go
// to `messages`, each ending in a line end (which must outlive the board), so that the
// run says them as that board's.
using PortBoardMaker = std::function<std::unique_ptr<platform::Board>(const std::string& port,
                                                                      std::ostream& messages)>;

PortBoardMaker port_board_maker(const BoardSettings& settings,
                                std::shared_ptr<const platform::HeldPorts> held);

// The waits `setting` (VELNOR_TIMING) names, on the specified bus: quillet's and the
// full-screen program's, whose bus sequences stay as they are in either profile. Throws
// BoardError for a value not understood, before any port is touched.
const driver::Timing& timing_of(const char* setting);

}  // namespace velnor::programmer
