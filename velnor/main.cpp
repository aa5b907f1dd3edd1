// velnor: the full-screen interactive programmer, and with a command line every chip
// operation as a command.
#include <iostream>

#include "commands/command_main.h"
#include "platform/error.h"
#include "platform/signals.h"
#include "platform/standard_streams.h"
#include "platform/sudo.h"
#include "platform/usage.h"
#include "programmer/board_settings.h"
#include "velnor/terminal_main.h"
#include "velnor/usage.h"

int main(int argc, char** argv) {
  velnor::platform::open_closed_standard_descriptors();
  if (const auto answered = velnor::platform::answer_self_query(argc, argv, "velnor",
                                                                velnor::app::usage_text()))
    return *answered;
  velnor::platform::ignore_write_signals();
  // The environment is read once: the board it names is the one root is given up for.
  const auto settings = velnor::programmer::BoardSettings::from_environment();
  // Root is given up before the terminal or any file is opened, whichever front end runs.
  std::shared_ptr<velnor::platform::HeldPorts> held;
  try {
    held = velnor::platform::drop_root(settings.board);
  } catch (const velnor::Error& refused) {
    std::cerr << "velnor: " << refused.what() << '\n';
    return argc > 1 ? velnor::commands::cannot_drop_root_status() : 1;
  }
  if (argc > 1) return velnor::commands::command_main(argc, argv, settings, std::move(held));
  return velnor::app::run_on_terminal(settings, std::move(held));
}
