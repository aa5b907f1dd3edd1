/*
 * Binds the commands to the process's surroundings: a board factory, the timing setting and the
 * Linux console go to run_command, whose exit status is returned.
 */
#include "commands/command_main.h"

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "commands/linux_console.h"
#include "commands/result.h"
#include "commands/run.h"
#include "platform/board.h"
#include "sim/sim_board.h"
#include "sim/trace_vcd.h"

namespace velnor::commands {

int command_main(int argc, const char* const* argv,
                 std::shared_ptr<const platform::HeldPorts> held) {
  LinuxConsole console;
  Environment env;
  // Holds its own share of `held`, and reads VELNOR_BOARD and VELNOR_TRACE only when a board is
  // asked for.
  env.make_board = [held] {
    return platform::make_board(std::getenv("VELNOR_BOARD"), std::getenv("VELNOR_TRACE"),
                                // Every line of a command ends with its line end.
                                [](std::string_view options) {
                                  return sim::make_sim_board(options, std::cerr);
                                },
                                sim::make_vcd_trace, held);
  };
  env.timing = std::getenv("VELNOR_TIMING");
  // Leaves out the program's name, so argc must be at least 1.
  const std::vector<std::string> args(argv + 1, argv + argc);
  return run_command(args, console, env);
}

int cannot_drop_root_status() {
  Result result;
  // Set on a Result so that exit_status() alone decides the number.
  result.outcome = Outcome::unusable;
  return result.exit_status();
}

}  // namespace velnor::commands
