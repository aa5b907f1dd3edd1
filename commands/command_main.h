#pragma once
// velnor given a command line: the commands on the machine's board (VELNOR_BOARD,
// VELNOR_TRACE, VELNOR_TIMING) and its console.
#include <memory>

#include "platform/linux_board.h"

namespace velnor::commands {

// The exit status of `velnor COMMAND ...`. The board opens its ports through `held`
// (platform/sudo.h's drop_root, made before this).
int command_main(int argc, const char* const* argv,
                 std::shared_ptr<const platform::HeldPorts> held = nullptr);

}  // namespace velnor::commands
