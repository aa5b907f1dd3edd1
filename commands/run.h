#pragma once
// velnor COMMAND: one command from its command line to its exit status.
#include <string>
#include <vector>

#include "commands/chip/command_io.h"
#include "commands/chip/environment.h"

namespace velnor::commands {

// `args` are the words after the program's name. Returns the exit status: 0 done, 1 the
// chip failed, 2 the command line or a file refused, 3 the board or the port unusable,
// 128 + N after stop signal N, the chip released first.
int run_command(const std::vector<std::string>& args, CommandIo& console, const Environment& env);

// What velnor --help says of the commands.
std::string commands_help();

}  // namespace velnor::commands
