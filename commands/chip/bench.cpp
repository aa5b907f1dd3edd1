/*
 * Runs the commands that need a file but no chip. run_file_command builds a FileCommand, whose
 * main loads the input and passes it to the on_file step of the requested command. checksum and
 * dump write their text through write_view and leave their figures in result_, from which main
 * makes the closing report and the exit status.
 */
#include "commands/chip/bench.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "commands/chip/file_over_device.h"
#include "commands/chip/command_steps.h"
#include "commands/chip/commands.h"
#include "commands/chip/hex_view.h"
#include "commands/chip/json_value.h"
#include "commands/cli/range.h"
#include "commands/chip/result.h"
#include "image/checksum.h"
#include "image/hex_text.h"
#include "platform/escaped_name.h"

namespace velnor::commands {

// A failed write becomes a refusal that names standard output, so it isn't taken for a fault of
// the input file.
void write_view(CommandIo& console, std::string_view text) {
  try {
    console.out(text);
  } catch (const FileError& refused) {
    throw Refused("standard output: cannot be written: " + std::string(refused.what()));
  }
}


FileCommand::FileCommand(const Request& request, CommandIo& console)
    : request_(request), console_(console), report_(console, request.quiet) {
  // Set before anything can fail, so that the report of a refused run still names its command and
  // file.
  result_.command = std::string(request.command->name);
  result_.file = request.file;
  result_.range = request.range;
  result_.fill = request.fill;
}

int FileCommand::main() {
  attempt(result_, request_.file, [] { return false; }, [&] {
    // Tested before the file is loaded, and inside attempt, so that this refusal is reported like
    // the others.
    if (request_.json && request_.command->steps->shows_view)
      throw Refused("dump writes the hex view to standard output, where --json would mix with it.");
    const image::FileImage input = load_input(request_, console_, report_);
    result_.format = input.format();
    request_.command->steps->on_file(*this, input);
  });
  if (request_.json) {
    // A JSON line that can't be written turns a pass into a refusal; an outcome that had already
    // failed is kept.
    if (!write_json_line(console_, result_json(result_)) && result_.outcome == Outcome::passed)
      result_.outcome = Outcome::refused;
  } else if (result_.outcome != Outcome::passed) {
    console_.err(result_line(result_) + "\n");
  }
  return result_.exit_status();
}

// The figures for the device named, or for each device that holds the file's data and
// the range: a bench compares them with a chip's result line.
void FileCommand::checksum(const image::FileImage& input) {
  std::string lines;
  for (const driver::Device& device : driver::device_table) {
    // Compares addresses, not contents: request_.device must point into device_table, or no entry
    // matches.
    if (request_.device != nullptr && &device != request_.device) continue;
    const auto size = static_cast<std::size_t>(device.size);
    if (request_.device == nullptr) {
      const std::size_t beyond = input.given_from(size);
      // For a 4096-byte device, data at address 4096 counts as beyond, while a range whose end is
      // 4096 still fits. --truncate excuses the data but not the range.
      if ((beyond > 0 && !request_.truncate) ||
          (request_.range && request_.range->end() > size)) {
        report_.step(std::string(device.chip) + ": left out, " +
                     (beyond > 0 && !request_.truncate
                          ? plural(static_cast<long long>(beyond), "data byte lies",
                                   "data bytes lie") +
                                " at or above " + std::to_string(device.size)
                          : "--range goes beyond it"));
        continue;
      }
    } else {
      check_fits(input, device, request_, report_);
      check_range(request_, device, "no figures were made");
    }
    const image::Checksums sums = file_over_device(input, size, request_).checksums;
    result_.device_checksums.emplace_back(&device, sums);
    lines += std::string(device.chip) +
             (request_.range ? "  " + range_text(*request_.range) : std::string()) +
             "  CRC-32 " + sums.crc32_text() + "  sum " + sums.sum_text() + "\n";
  }
  // Reached when every device was left out; a single one that fits is enough for a pass.
  if (result_.device_checksums.empty()) {
    throw Refused(request_.file + ": no device holds " +
                  (request_.range ? "the range" : std::string("its data")) +
                  "; give --truncate to leave out the data beyond one, or --device");
  }
  // With exactly one device the figures are also the file's own; with several, no single device or
  // sum could stand for the result.
  if (result_.device_checksums.size() == 1) {
    result_.device = result_.device_checksums.front().first;
    result_.file_checksums = result_.device_checksums.front().second;
  }
  // Under --json the lines are dropped, as the figures are already in result_ for main to report.
  if (!request_.json) write_view(console_, lines);
}

// The file's image as the chip would hold it: over the device named, or as far as the
// file (or the range) reaches.
void FileCommand::dump(const image::FileImage& input) {
  std::size_t size = input.end();
  if (request_.device != nullptr) {
    check_range(request_, *request_.device, "nothing was shown");
    size = static_cast<std::size_t>(request_.device->size);
    result_.device = request_.device;
  } else if (request_.range) {
    // A range can lengthen the image but not shorten it: with data ending at 100, a range end of
    // 256 gives 256, and one of 50 leaves 100.
    size = std::max(size, request_.range->end());
  }
  const FileOverDevice file = file_over_device(input, size, request_);
  result_.file_checksums = file.checksums;
  // There is no --json test here because main has already refused it for commands that show a
  // view.
  write_view(console_, canonical_view(file.part_bytes(), file.part.start));
}


int run_file_command(const Request& request, CommandIo& console) {
  return FileCommand(request, console).main();
}

}  // namespace velnor::commands
