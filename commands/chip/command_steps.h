#pragma once
// The steps a single command and a production run share: the refusals before the board,
// the input file, the board's opening and end, and what stopped a command as its outcome.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "commands/cli/command_line.h"
#include "commands/chip/command_io.h"
#include "commands/chip/progress.h"
#include "commands/chip/result.h"
#include "commands/chip/environment.h"
#include "driver/timing.h"
#include "image/file_image.h"
#include "programmer/programmer.h"

namespace velnor::commands {

// Refused (exit 2) when standard input is not a terminal and no --yes answers the
// prompts: a script never hangs on a prompt.
void require_keys(const Request& request, const CommandIo& console);

// The waits --timing names, else VELNOR_TIMING, else the fast profile: a command runs at
// the chip's pace unless told otherwise. Throws BoardError for a VELNOR_TIMING not
// understood, whether or not --timing is given.
const driver::Timing& timing_of(const Environment& env, const Request& request);

// The file of program and verify, read whole before the board is touched, and checked
// against --device when one is named. Throws Refused or image::FormatError.
image::FileImage load_input(const Request& request, CommandIo& console, const Reporter& report);

// The port velnor.cfg or --port names, on the board VELNOR_BOARD names, opened into
// `board` with the step line that says which. Returns the port's name ("LPT1",
// "/dev/parport2"). Throws BoardError.
std::string open_board(std::optional<programmer::Programmer>& board, const Environment& env,
                       const Request& request, const driver::Timing& timing,
                       const Reporter& report);
// One board among several of a production run: `port` on a board of its own, made by
// env.make_port_board, its backend's own lines going to `messages`. Throws BoardError.
void open_board_at(std::optional<programmer::Programmer>& board, const Environment& env,
                   const platform::PortName& port, const driver::Timing& timing,
                   const Reporter& report, std::ostream& messages);
// What names a port in a board's own files: "1", "2", "parport3".
std::string port_key(const platform::PortName& port);

// The board's end of run; a fault it tells (a trace or a simulated chip's state file that
// could not be written whole) is made the outcome, the first one, and said on a line of
// its own unless `result_line_follows` and it is the outcome, which that line then says.
// `json` as one line on standard output; false, said on standard error, when the output
// does not take it.
bool write_json_line(CommandIo& console, const nlohmann::ordered_json& json);

void finish_board(std::optional<programmer::Programmer>& board, CommandIo& console,
                  Result& result, bool result_line_follows = false);

// From inside a catch block: what stopped a command (the exception in flight), as the
// result's outcome, unless an earlier one is there already. A stop says whether the
// chip had been powered and so was released. Anything that is no Error or Stop goes on.
void note_failure(Result& result, const std::string& file, bool chip_released);

// From inside a catch block: whether the exception in flight is a fault of the program
// itself (neither an Error nor a Stop: a std::logic_error, std::bad_alloc ...).
bool internal_fault_in_flight();
// From inside a catch block: "internal fault: " and what the exception in flight says.
std::string internal_fault_text();

// Runs `body` and takes what stops it as the result's outcome, the first that comes.
// `released` tells, when it is asked, whether the chip was powered.
template <typename Body, typename Released>
void attempt(Result& result, const std::string& file, Released&& released, Body&& body) {
  try {
    body();
  } catch (...) {
    note_failure(result, file, released());
  }
}

}  // namespace velnor::commands
