#pragma once
// The file over a device: the device's bytes as program writes them from a file's image,
// with --fill and --range, and the checks that the file, a range and a serial field fit
// the device before anything is written.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "commands/chip/progress.h"
#include "commands/cli/command_line.h"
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

// Refuses data the file gives at or beyond the device's end, unless --truncate, which
// leaves it out with a warning.
void check_fits(const image::FileImage& input, const driver::Device& device,
                const Request& request, const Reporter& report);

}  // namespace velnor::commands
