#pragma once
// velnor report SOURCE...: what a line's logs and ledgers hold, per job, station, board
// and run: the chips, passed and failed, the first-pass yield (the chips, or the serial
// numbers, that passed at their first attempt) and the final yield, the causes of the
// failures, and the chips per hour over time; as a text table, as JSON (--json), and as
// one self-contained HTML page with SVG charts (--html FILE).
#include <string>
#include <vector>

#include "commands/chip/command_io.h"

namespace velnor::commands {

// `args` start at "report". Returns the exit status: 0 done, 2 refused (a source that is
// no log, a page that cannot be written), 3 a ledger out of reach.
int run_report_command(const std::vector<std::string>& args, CommandIo& console);

}  // namespace velnor::commands
