// quillet filename device lock_bits: load a HEX file, erase, program and verify one chip.
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/signals.h"
#include "platform/standard_streams.h"
#include "platform/sudo.h"
#include "platform/usage.h"
#include "programmer/board_settings.h"
#include "quillet/quillet.h"
#include "quillet/terminal.h"
#include "quillet/usage.h"

int main(int argc, char** argv) {
  using namespace velnor;
  platform::open_closed_standard_descriptors();
  if (const auto status =
          platform::answer_self_query(argc, argv, "quillet", quillet::usage_text()))
    return *status;
  platform::ignore_write_signals();
  // The environment is read once: the board it names is the one root is given up for.
  const programmer::BoardSettings settings = programmer::BoardSettings::from_environment();
  // Root is given up before the terminal or any file is opened.
  std::shared_ptr<const platform::HeldPorts> held;
  try {
    held = platform::drop_root(settings.board);
  } catch (const Error& refused) {
    std::fprintf(stderr, "quillet: %s\n", refused.what());
    return 1;
  }
  platform::StopSignals signals;
  quillet::TerminalIo console(signals);
  const std::vector<std::string> args(argv, argv + argc);
  quillet::Quillet program(console, programmer::board_maker(settings, held),
                           [&signals] { return signals.pending(); });
  try {
    // Refused before anything else, so a mistyped setting never drives a port.
    program.set_timing(programmer::timing_of(settings.timing));
    return program.main(args);
  } catch (const std::exception& failed) {
    console.print(std::string("\n\rquillet: ") + failed.what() + "\n\r");
    return 1;
  }
}
