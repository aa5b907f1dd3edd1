#pragma once
// The command table: every command of velnor COMMAND as a row, its command line's facts
// and what it does, before the board, on the chip and after it, or on its file alone.
// The parser, the help and the runs are drawn from it; a new command is a row here and
// its steps.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/chip/command_io.h"
#include "commands/chip/environment.h"
#include "commands/cli/command_line.h"
#include "driver/devices.h"
#include "image/file_image.h"

namespace velnor::commands {

class ChipRun;
class CommandRun;
class FileCommand;

struct CommandSteps {
  // The whole command, to its exit status (a production run is program --repeat's own).
  int (*run)(const Request& request, CommandIo& console, const Environment& env) = nullptr;
  // Before the board: FILE is an image read whole (program, verify, dump FILE), or the
  // file the chip is read into (read); the command asks its question first (lock).
  bool reads_image = false;
  bool writes_image = false;
  // The image goes into the chip (program): one that would leave it erased is refused
  // unless --force.
  bool programs_image = false;
  bool asks = false;
  // Its view goes to standard output, where --json would mix with it (dump).
  bool shows_view = false;
  // The command's work on the chip once the signature names the device; or, with
  // on_socket, before any signature check (id, check).
  void (*on_device)(ChipRun& chip, const driver::Device& device) = nullptr;
  void (*on_socket)(ChipRun& chip) = nullptr;
  std::string_view untouched = "nothing was compared";  // said when --range is refused
  // Once the chip is released (dump's view).
  void (*after)(CommandRun& run) = nullptr;
  // The command on its FILE without a board (checksum, dump FILE).
  void (*on_file)(FileCommand& command, const image::FileImage& input) = nullptr;
};

std::span<const Command> command_table();

// The command line over the command table.
Request parse_command_line(const std::vector<std::string>& args);
// The row of `name`; null for no command.
const Command* command_named(std::string_view name);
// What velnor --help says of the commands.
std::string commands_usage();

}  // namespace velnor::commands
