#pragma once
// velnor given a command line: the commands on the machine's board (VELNOR_BOARD,
// VELNOR_TRACE, VELNOR_TIMING) and its console.

namespace velnor::commands {

// The exit status of `velnor COMMAND ...`.
int command_main(int argc, const char* const* argv);

}  // namespace velnor::commands
