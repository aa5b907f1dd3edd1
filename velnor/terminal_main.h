#pragma once
// velnor on the controlling terminal, from the terminal's start to the board's end of run:
// the whole of `main` but its command line.
#include <memory>

#include "platform/linux_board.h"
#include "programmer/board_settings.h"

namespace velnor::app {

// The board comes from `settings` (VELNOR_BOARD with VELNOR_TRACE, read once at the
// program's start), its ports through `held`
// (platform/sudo.h's drop_root, made before this). Returns the exit status:
// Velnor::main's, or 1 when the terminal refuses to start (the message on standard error)
// or the board's end of run fails. Everything for standard error (the stop line after a
// signal, the board's own lines and fault summary) waits until the terminal has been given
// back. The stop signals are caught until the board has finished, so that the chip's
// release and the trace are never cut short.
int run_on_terminal(const programmer::BoardSettings& settings,
                    std::shared_ptr<const platform::HeldPorts> held = nullptr);

}  // namespace velnor::app
