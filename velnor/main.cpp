// velnor: the full-screen interactive programmer, and with a command line every chip
// operation as a command.
#include "commands/command_main.h"
#include "platform/usage.h"
#include "velnor/terminal_main.h"
#include "velnor/usage.h"

int main(int argc, char** argv) {
  if (const auto answered = velnor::platform::answer_self_query(argc, argv, "velnor",
                                                                velnor::app::usage_text()))
    return *answered;
  if (argc > 1) return velnor::commands::command_main(argc, argv);
  return velnor::app::run_on_terminal();
}
