#pragma once
// The one preparation before the board of a command, a production run and a job: the
// range held against the device, the image read and its figures made once, the job's
// image known again, the serial field held against the device and the file.
#include <optional>
#include <string_view>

#include "commands/chip/command_io.h"
#include "commands/chip/progress.h"
#include "commands/cli/command_line.h"
#include "driver/devices.h"
#include "image/checksum.h"
#include "image/file_image.h"

namespace velnor::commands {

struct Preparation {
  // --device, or else the largest: what a range or a serial field must fit before the
  // chip says which it is.
  const driver::Device* device = nullptr;
  std::optional<image::FileImage> input;  // the FILE's image, for a command that reads one
  // The image over `device`, FF where it gives none: a job's CRC-32, a claimed row's.
  std::optional<image::Checksums> figures;
};

// Everything about the image refused before the board is touched, with `untouched` said
// of a range beyond the device ("the board was not touched"); the image read when
// `reads_image`. Throws Refused or image::FormatError.
// `prepared` keeps what was found before a refusal: the image read, when its serial field
// is refused.
void prepare_image(Preparation& prepared, const Request& request, bool reads_image,
                   CommandIo& console, const Reporter& report, std::string_view untouched);

}  // namespace velnor::commands
