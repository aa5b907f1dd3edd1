/*
 * Does the checks and the reading that come before the board is touched, from the cheapest on:
 * device and range, then the image, its checksums, the job's CRC-32 and the serial field. Each
 * step fills `prepared` before the next can throw.
 */
#include "commands/chip/preparation.h"

#include "commands/chip/command_steps.h"
#include "commands/chip/file_over_device.h"
#include "commands/chip/result.h"

namespace velnor::commands {

namespace {

// The image the job was made with, and no other.
void check_job_image(const Request& request, const driver::Device& device,
                     const image::Checksums& figures) {
  const std::string crc = figures.crc32_text();
  // An empty CRC-32 in the request means there is nothing to hold the image to. The comparison is
  // of text, so the job's must be written just as crc32_text writes it.
  if (request.job_image_crc32.empty() || crc == request.job_image_crc32) return;
  throw Refused("--job " + request.job + ": " + request.file +
                " has changed since the job was made: its CRC-32 over the " +
                std::string(device.chip) + " is " + crc + ", the job's " +
                request.job_image_crc32 +
                ". Make the job again (velnor job new) if the new image is meant.");
}

}  // namespace

void prepare_image(Preparation& prepared, const Request& request, bool reads_image,
                   CommandIo& console, const Reporter& report, std::string_view untouched) {
  prepared.device = &device_or_largest(request);
  check_range(request, *prepared.device, untouched);
  if (!reads_image || request.file.empty()) return;
  // Built inside `prepared`, not in a local, so that the image outlasts a refusal further down.
  const image::FileImage& input = prepared.input.emplace(load_input(request, console, report));
  prepared.figures =
      image::checksums(input.device_bytes(static_cast<std::size_t>(prepared.device->size)));
  check_job_image(request, *prepared.device, *prepared.figures);
  if (request.serial) check_serial_field(*request.serial, input, *prepared.device, request, report);
}

}  // namespace velnor::commands
