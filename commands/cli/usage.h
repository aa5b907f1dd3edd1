#pragma once
// The commands' part of velnor's --help, and what `velnor COMMAND --help` (or `velnor help
// COMMAND`) prints: both drawn from the same pieces, so the two never tell apart.
#include <string>
#include <string_view>

#include "commands/cli/command_line.h"
#include "commands/cli/options.h"
#include "image/file_image.h"

namespace velnor::commands {

namespace usage {

// "FILE is Intel HEX, S-record or binary, told by its content (read: by its extension
// ...)": the formats of the format table.
inline std::string files() {
  std::string text = "FILE is ";
  text += image::format_names();
  text += ", told by its content (read: by its\nextension ";
  text += image::format_extensions();
  text += ", anything else binary); - is\nstandard input or output. Bytes a file does "
          "not give stay erased (FF).\n";
  return text;
}

// "A production run, chip after chip ...": each of its options' lines, the run's own
// first, then those that name its boards and its job.
inline std::string production_run() {
  std::string text = "A production run, chip after chip (program FILE --repeat):\n";
  for (const bool last : {false, true})
    for (const Option& option : options())
      if (!option.run_help.empty() && option.run_help_last == last) text += option.run_help;
  text += "Jobs: velnor job new JOB.toml FILE [options] writes one from a run's options,\n"
          "with the image's CRC-32; velnor job show JOB.toml prints it.\n"
          "Ledgers: velnor ledger init|add-list|sync; reports: velnor report SOURCE...\n";
  return text;
}

inline constexpr std::string_view exit_status =
    "Exit status of a command: 0 done, 1 the chip failed (differs, not blank, not\n"
    "ready, another or no signature), 2 the command line or a file refused, 3 the\n"
    "board or port cannot be used, 128+N when ended by signal N.";
inline constexpr std::string_view production_exit_status =
    "A production run:\n"
    "0 every chip passed, 1 any failed, 2 also when its log cannot be written, 3\n"
    "also when another run holds its log or one of several boards stopped.";
inline constexpr std::string_view check_exit_status = "check: 0 only for a board that answers.";

}  // namespace usage

inline std::string commands_usage(std::span<const Command> commands) {
  std::string text = "Commands (velnor COMMAND [options]):\n";
  text += command_help_list(commands);
  text += "\n";
  text += usage::files();
  text += "\nOptions:\n";
  for (const Option& option : options())
    if (option.name != "--help") text += option.help_text();
  text += "\n";
  text += usage::production_run();
  text += "\n";
  text += usage::exit_status;
  text += " ";
  text += usage::production_exit_status;
  text += " ";
  text += usage::check_exit_status;
  text += "\n";
  return text;
}

}  // namespace velnor::commands
