/*
 * Lays a file's image over a device's address space and refuses requests that do not fit the
 * device. The checks return silently when all is well and otherwise throw Refused; with --force or
 * --truncate, two of them warn through the reporter and let the run go on. They change neither the
 * image nor the request. The image is built separately, as a full device's worth of bytes together
 * with the part worked on and that part's checksums, and building it repeats none of the checks.
 */
#include "commands/chip/file_over_device.h"

#include <algorithm>

#include "commands/chip/result.h"
#include "commands/cli/range.h"
#include "image/hex_text.h"
#include "image/image.h"
#include "platform/escaped_name.h"

namespace velnor::commands {

namespace {

std::vector<std::uint8_t> programmed_image(const image::FileImage& input, std::size_t size,
                                           const std::optional<programmer::AddressRange>& range,
                                           std::optional<std::uint8_t> fill) {
  // For example, with 8 bytes, a range of 2 to 5, a fill of 00 and a file that gives 0 to 3, the
  // result is FF FF, the file's bytes 2 and 3, 00 00, FF FF.
  std::vector<std::uint8_t> bytes = input.device_bytes(size);
  const programmer::AddressRange part = range.value_or(programmer::AddressRange{0, size});
  const std::size_t end = std::min(part.end(), size);
  for (std::size_t a = 0; a < size; ++a) {
    const bool inside = a >= part.start && a < end;
    // This comes before the fill and overwrites even bytes the file gives, so data outside the
    // range is dropped without a message.
    if (!inside) bytes[a] = 0xFF;
    else if (fill && !input.given(a)) bytes[a] = *fill;
  }
  return bytes;
}

}  // namespace

programmer::AddressRange range_or_whole(const Request& request, std::size_t size) {
  return request.range.value_or(programmer::AddressRange{0, size});
}

FileOverDevice file_over_device(const image::FileImage& input, std::size_t size,
                                const Request& request) {
  // The part is not cut to the device as the loop's end is, so a range must have passed
  // check_range first: part_bytes takes its span from the part as it stands.
  FileOverDevice file{programmed_image(input, size, request.range, request.fill),
                      range_or_whole(request, size), {}};
  // Set last, since part_bytes reads the image and part filled in just above.
  file.checksums = image::checksums(file.part_bytes());
  return file;
}

void check_range(const Request& request, const driver::Device& device, std::string_view what) {
  // end() is one past the last byte, so a range that stops exactly at the device's size passes.
  if (!request.range || request.range->end() <= static_cast<std::size_t>(device.size)) return;
  throw Refused("--range " + range_text(*request.range) + " goes beyond the " +
                std::string(device.chip) + ", which ends at " +
                image::address_text(static_cast<std::uint64_t>(device.size - 1)) + "; " +
                std::string(what) + ".");
}

const driver::Device& device_or_largest(const Request& request) {
  if (request.device != nullptr) return *request.device;
  // Of several devices of the largest size, the first in the table is taken.
  return *std::max_element(driver::device_table.begin(), driver::device_table.end(),
                           [](const auto& a, const auto& b) { return a.size < b.size; });
}

void check_serial_field(const SerialField& field, const image::FileImage& input,
                        const driver::Device& device, const Request& request,
                        const Reporter& report) {
  const std::string where = "--serial: the field of " + plural(field.bytes, "byte", "bytes") +
                            " at " + image::address_text(field.address);
  if (!field.within(static_cast<std::uint64_t>(device.size))) {
    throw Refused(where + " lies beyond the " + std::string(device.chip) + ", which ends at " +
                  image::address_text(static_cast<std::uint64_t>(device.size - 1)) + ".");
  }
  if (request.range && (field.address < request.range->start ||
                        field.address + static_cast<std::uint64_t>(field.bytes) >
                            request.range->end())) {
    throw Refused(where + " lies outside --range " + range_text(*request.range) + ".");
  }
  int given = 0;
  std::uint64_t first = 0;
  const std::uint64_t end = field.address + static_cast<std::uint64_t>(field.bytes);
  // Runs downwards so that `first` ends as the lowest address given. For 4 bytes at 0x10 it visits
  // 0x13 to 0x10; if the file gives 0x11 and 0x12, given is 2 and first 0x11. Testing before the
  // decrement also lets a field at address 0 end the loop.
  for (std::uint64_t a = end; a-- > field.address;) {
    if (input.given(static_cast<std::size_t>(a))) {
      ++given;
      first = a;
    }
  }
  if (given == 0) return;
  const std::string what = where + " holds " + plural(given, "byte", "bytes") + " that " +
                           platform::escaped_name(request.file) + " gives (the first at " + image::address_text(first) +
                           ")";
  if (!request.force) throw Refused(what + ": give --force to write the serial number over them.");
  report.fault("Warning: " + what + "; the serial number goes over them (--force).");
}

void check_fits(const image::FileImage& input, const driver::Device& device,
                const Request& request, const Reporter& report) {
  const auto size = static_cast<std::size_t>(device.size);
  const std::size_t beyond = input.given_from(size);
  if (beyond == 0) return;
  // Only the warning is given here; the bytes are left out when the image is built to the device's
  // size.
  if (request.truncate) {
    // The one wording of the suite's loads for the data a device leaves out.
    image::HexLoadReport left_out;
    left_out.stored_beyond_device = beyond;
    report.fault(image::load_warning(left_out, device.size, device.chip) + " (--truncate).");
    return;
  }
  throw Refused(platform::escaped_name(request.file) + ": " + plural(static_cast<int>(beyond), "data byte lies", "data bytes lie") +
                " at or above " + std::to_string(device.size) + ", the size of the " +
                std::string(device.chip) +
                ": nothing was programmed. Give --truncate to leave them out.");
}

}  // namespace velnor::commands
