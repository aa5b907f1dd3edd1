#include "commands/command_main.h"

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "commands/linux_command_io.h"
#include "commands/chip/command_steps.h"
#include "commands/chip/result.h"
#include "commands/run.h"
#include "programmer/board_settings.h"

namespace velnor::commands {

int command_main(int argc, const char* const* argv, const programmer::BoardSettings& settings,
                 std::shared_ptr<const platform::HeldPorts> held) {
  LinuxCommandIo console;
  Environment env;
  // Every line of a command ends with its line end.
  env.make_board = programmer::board_maker(settings, held, &std::cerr);
  env.make_port_board = programmer::port_board_maker(settings, std::move(held));
  env.timing = settings.timing;
  const std::vector<std::string> args(argv + 1, argv + argc);
  return run_guarded(args, console, env);
}

int run_guarded(const std::vector<std::string>& args, CommandIo& console, const Environment& env) {
  try {
    return run_command(args, console, env);
  } catch (...) {
    // Every chip was released on the way out here: its session ends on every way out.
    console.err("velnor: " + internal_fault_text() + "\n");
    Result fault;
    fault.outcome = Outcome::unusable;
    return fault.exit_status();
  }
}

int cannot_drop_root_status() {
  Result result;
  // Set on a Result so that exit_status() alone decides the number.
  result.outcome = Outcome::unusable;
  return result.exit_status();
}

}  // namespace velnor::commands
