// velnor: the full-screen interactive programmer.
#include "platform/usage.h"
#include "velnor/terminal_main.h"
#include "velnor/usage.h"

int main(int argc, char** argv) {
  if (const auto answered = velnor::platform::answer_self_query(argc, argv, "velnor",
                                                                velnor::app::usage_text()))
    return *answered;
  return velnor::app::run_on_terminal();
}
