#pragma once
// velnor given a command line: the commands on the machine's board (VELNOR_BOARD,
// VELNOR_TRACE, VELNOR_TIMING) and its console.
#include <memory>
#include <string>
#include <vector>

#include "commands/chip/command_io.h"
#include "commands/chip/environment.h"
#include "platform/linux_board.h"
#include "programmer/board_settings.h"

namespace velnor::commands {

// The exit status of `velnor COMMAND ...` on the board `settings` name (the program's
// environment, read once at its start). The board opens its ports through `held`
// (platform/sudo.h's drop_root, made before this).
int command_main(int argc, const char* const* argv, const programmer::BoardSettings& settings,
                 std::shared_ptr<const platform::HeldPorts> held = nullptr);

// run_command, and for a fault of the program itself (an exception that no step says,
// which reaches here once the chip is released) "velnor: internal fault: ..." and exit
// status 3, as for a board that cannot be used.
int run_guarded(const std::vector<std::string>& args, CommandIo& console, const Environment& env);

// The exit status of a command that cannot begin because root, taken through sudo, cannot
// be given up: the board is as unusable as a port that cannot be opened. Not 1, which
// says the chip failed and which a production script acts on.
int cannot_drop_root_status();

}  // namespace velnor::commands
