#pragma once
// The repair bench's commands that need no board (checksum, dump FILE), and the view they
// and dump write on standard output.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "commands/cli/command_line.h"
#include "commands/chip/command_io.h"
#include "commands/chip/progress.h"
#include "commands/chip/result.h"
#include "driver/devices.h"
#include "image/checksum.h"
#include "image/file_image.h"

namespace velnor::commands {

// `text` on standard output; one that does not take it is Refused (exit 2), as read - is.
void write_view(CommandIo& console, std::string_view text);

// checksum FILE and dump FILE: the file alone, no board, its result said or given as JSON.
class FileCommand {
 public:
  FileCommand(const Request& request, CommandIo& console);
  // The exit status.
  int main();

  // The figures for the device named, or for each device that holds the file's data and
  // the range: a bench compares them with a chip's result line.
  void checksum(const image::FileImage& input);
  // The file's image as the chip would hold it: over the device named, or as far as the
  // file (or the range) reaches.
  void dump(const image::FileImage& input);

 private:
  const Request& request_;
  CommandIo& console_;
  Reporter report_;
  Result result_;
};

// checksum FILE and dump FILE: the file alone, no board. Returns the exit status.
int run_file_command(const Request& request, CommandIo& console);

}  // namespace velnor::commands
