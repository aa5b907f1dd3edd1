#pragma once
// The repair bench's steps beside the chip's: the image as program writes it with a fill
// and a range, the range held against a device, the one chip's serial number, and the
// commands that need no board (checksum, dump FILE).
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
#include "commands/cli/serial.h"
#include "driver/devices.h"
#include "image/checksum.h"
#include "image/file_image.h"
#include "programmer/operations.h"

namespace velnor::commands {

// The part of a device of `size` bytes the command works on: --range, or all of it.
programmer::AddressRange range_or_whole(const Request& request, std::size_t size);

// The device's `size` bytes as program writes them: the file's bytes, and where it gives
// none, --fill (FF without); with --range, the fill stays within it and every byte
// outside it FF, so that nothing outside is programmed. The file's figures are over the
// part worked on alone, as a result and a bench's checksum line give them.
struct FileOverDevice {
  std::vector<std::uint8_t> image;  // the device's whole
  programmer::AddressRange part;
  image::Checksums checksums;

  std::span<const std::uint8_t> part_bytes() const {
    return std::span(image).subspan(part.start, part.size);
  }
};
FileOverDevice file_over_device(const image::FileImage& input, std::size_t size,
                                const Request& request);

// Refused (exit 2) when --range goes beyond `device`, with `what` the command leaves
// undone ("nothing was read").
void check_range(const Request& request, const driver::Device& device, std::string_view what);

// The device a field or a range must fit before the chip says which it is: the one
// --device names, or else the largest.
const driver::Device& device_or_largest(const Request& request);

// A serial field within `device` (and --range), over none of the file's bytes unless
// --force, which then warns. Throws Refused.
void check_serial_field(const SerialField& field, const image::FileImage& input,
                        const driver::Device& device, const Request& request,
                        const Reporter& report);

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
