#pragma once
// The commands' part of velnor's --help, and what `velnor COMMAND --help` (or `velnor help
// COMMAND`) prints: both drawn from the same pieces, so the two never tell apart.
#include <array>
#include <string>
#include <string_view>

#include "commands/cli/command_line.h"
#include "driver/devices.h"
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

// Each option's lines, by the name the command line knows it by.
struct OptionHelp {
  std::string_view name;
  std::string_view lines;  // empty: made by text() from the device or format table
  std::string text() const;
};

inline constexpr std::array<OptionHelp, 17> option_help{{
    {"--device", ""},
    {"--force", "  --force            go on although the signature differs or is unknown\n"},
    {"--port",
     "  --port 1|2|/dev/parportN  the port, in place of velnor.cfg; given more than\n"
     "                     once in a production run, that many boards at once\n"},
    {"--timing",
     "  --timing fast|standard  the waits: fast (default) the data sheet's with a\n"
     "                     margin, at the chip's pace; standard 1 ms each, slower and\n"
     "                     more tolerant of long cables or a slow port\n"},
    {"--yes", "  --yes              no power prompts or question: the chip is in and powered\n"},
    {"--quiet", "  --quiet            print faults only\n"},
    {"--json", "  --json             one JSON object of the result on standard output\n"},
    {"--format", ""},
    {"--truncate", "  --truncate         leave out data beyond the device (program, verify)\n"},
    {"--lock", "  --lock 1|2|both    program: lock bits after a good verify\n"},
    {"--no-erase", "  --no-erase, --no-verify  program: leave out that step\n"},
    {"--range",
     "  --range START-END|START+LENGTH  that part alone (read, verify, blank, dump,\n"
     "                     checksum, program); 0x100 or 100H or decimal, END included\n"},
    {"--fill",
     "  --fill BYTE        bytes the file does not give are BYTE, not FF (program,\n"
     "                     verify, checksum, dump FILE)\n"},
    {"--all",
     "  --all, --max N     verify, blank: list every difference, or N, with the bits\n"
     "                     that differ, their runs and the cause\n"},
    {"--chip", "  --chip             dump FILE: the file beside the chip\n"},
    {"--serial", "  --serial ADDR:VALUE  program: that number into this one chip\n"},
    {"--help", "  --help, -h         this help\n"},
}};

inline constexpr std::string_view production_run =
    "A production run, chip after chip (program FILE --repeat):\n"
    "  --repeat           a board check, then for each chip the prompts, program,\n"
    "                     a result line; Enter for the next chip, q to stop\n"
    "  --count N          end after N chips (needed with --yes)\n"
    "  --stop-on-fail     end at the first chip that fails\n"
    "  --serial ADDR:START[:STEP]  each chip's number at ADDR (decimal or 0x...);\n"
    "                     it advances by STEP (1) after each passed chip\n"
    "  --serial-bytes N   the number's bytes, 1 to 8 (4)\n"
    "  --serial-format le|be|bcd|ascii  its encoding (le)\n"
    "  --serial-list FILE  each chip takes the list's next line: a number, or the\n"
    "                     field's bytes in hex; with --serial-at ADDR\n"
    "  --serial-command CMD  CMD (no shell) prints each chip's bytes in hex, given\n"
    "                     VELNOR_CHIP and VELNOR_PREVIOUS_SERIAL; with --serial-at ADDR\n"
    "  --serial-timeout S  the time CMD has (5 s)\n"
    "  --serial-on-fail reuse|discard  a failed chip's number to the next chip or\n"
    "                     not (--serial: reuse; the list and CMD: discard)\n"
    "  --log FILE         a row per chip, CSV or JSON Lines (.jsonl), synced to disk;\n"
    "                     a log of passed chips of the same file and field goes on\n"
    "                     from the next serial number\n"
    "  --port A --port B  several boards at once, sharing the count, the serial\n"
    "                     numbers and the log; a board's number key (or Enter, the\n"
    "                     board that asked first) answers its prompt\n"
    "  --job JOB          the run of a job file (no FILE); beside it only --count,\n"
    "                     --yes, --port, --quiet, --json, --station\n"
    "  --ledger URI       the line's PostgreSQL ledger (a libpq URI without a\n"
    "                     password): each number claimed there before its chip,\n"
    "                     each row recorded there; with --log, the station's own\n"
    "  --station NAME     this station's name in the ledger (the host's name)\n"
    "Jobs: velnor job new JOB.toml FILE [options] writes one from a run's options,\n"
    "with the image's CRC-32; velnor job show JOB.toml prints it.\n"
    "Ledgers: velnor ledger init|add-list|sync; reports: velnor report SOURCE...\n";

inline constexpr std::string_view exit_status =
    "Exit status of a command: 0 done, 1 the chip failed (differs, not blank, not\n"
    "ready, another or no signature), 2 the command line or a file refused, 3 the\n"
    "board or port cannot be used, 128+N when ended by signal N.";
inline constexpr std::string_view production_exit_status =
    "A production run:\n"
    "0 every chip passed, 1 any failed, 2 also when its log cannot be written, 3\n"
    "also when another run holds its log or one of several boards stopped.";
inline constexpr std::string_view check_exit_status = "check: 0 only for a board that answers.";

// "  --device auto|1051|2051|4051  the chip ...", "  --format hex|srec|bin ...": every
// device and format of their tables.
inline std::string OptionHelp::text() const {
  if (!lines.empty()) return std::string(lines);
  if (name == "--format") {
    std::string text = "  --format ";
    text += image::format_keywords("|");
    text += "  the file's format (program, verify, read)\n";
    return text;
  }
  std::string text = "  --device auto|";
  text += driver::device_list(&driver::Device::name, "|", "|");
  text += "  the chip (default auto: from its signature);\n"
          "                     a named one must match the signature\n";
  return text;
}

inline const OptionHelp* option(std::string_view name) {
  for (const OptionHelp& o : option_help)
    if (o.name == name) return &o;
  return nullptr;
}

}  // namespace usage

inline std::string commands_usage() {
  std::string text = "Commands (velnor COMMAND [options]):\n";
  text += command_help_list();
  text += "\n";
  text += usage::files();
  text += "\nOptions:\n";
  for (const usage::OptionHelp& o : usage::option_help)
    if (o.name != "--help") text += o.text();
  text += "\n";
  text += usage::production_run;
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
