#pragma once
// velnor program FILE --repeat: a production run, chip after chip over one board
// session, each chip the steps of velnor program with its own serial number, its row in
// the results log and its result line; the board check once, at the first chip; the
// counts at the end.
#include "commands/cli/command_line.h"
#include "commands/chip/command_io.h"
#include "commands/chip/environment.h"

namespace velnor::commands {

// The run's exit status: 0 when every chip passed, 1 when any failed, 2 when the command
// line, the file or the log was refused, the log could no longer take a chip's row or
// standard output did not take the --json, 3 when the board cannot be used, another run
// holds the log or the log cannot take the row that claims a chip's serial number (the
// chip untouched), 128 + N after signal N.
int run_production(const Request& request, CommandIo& console, const Environment& env);

}  // namespace velnor::commands
