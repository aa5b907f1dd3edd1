#include "image/image.h"

#include <algorithm>

#include "image/hex.h"
#include "image/hex_text.h"

namespace velnor::image {

std::string load_warning(const HexLoadReport& report, int size, std::string_view chip) {
  std::string parts;
  if (const std::size_t beyond = report.beyond_device(); beyond > 0) {
    parts += plural(static_cast<long long>(beyond), "data byte lies", "data bytes lie");
    parts += " at or above ";
    parts += std::to_string(size);
    parts += ", the size of the ";
    parts += chip;
    parts += ": they are not programmed";
  }
  if (report.wrapped_past_ffff > 0) {
    if (!parts.empty()) parts += "; ";
    parts += plural(static_cast<long long>(report.wrapped_past_ffff),
                    "data byte runs past address FFFF and was stored",
                    "data bytes run past address FFFF and were stored");
    parts += " from 0000 on";
  }
  return parts.empty() ? parts : "Warning: " + parts;
}

HexLoadReport hex_to_bin(FileImage& image, std::istream& input, const DeviceFill& fill) {
  // Everything goes into a scratch copy first: a refused file must leave the image as
  // it was, not half loaded.
  FileImage scratch = image;
  const std::size_t keep_below = std::min(fill.keep_below, address_space);
  const std::size_t device_end = std::min(fill.device_size, keep_below);
  scratch.fill(0, device_end, 0x00);

  HexLoadReport report;
  HexReading reading;
  reading.addresses = HexAddresses::record;
  reading.placed = [&](const HexRecord& record, std::size_t first) {
    auto address = static_cast<std::uint16_t>(first);
    report.data_bytes += record.nu;
    bool stopped = false;
    for (std::size_t co = 0; co < record.nu; ++co) {
      if (stopped) {
        ++report.dropped_at_device_end;
        continue;
      }
      if (address >= keep_below) {
        ++report.dropped_beyond_buffer;
      } else {
        scratch.set(address, record.bytes[co]);
        if (address >= device_end) ++report.stored_beyond_device;
        if (first + co > 0xFFFF) ++report.wrapped_past_ffff;  // went round to 0
      }
      ++address;  // 16 bits: 0xFFFF is followed by 0
      stopped = address == device_end;
    }
  };
  const GivenBytes given = read_hex(input, reading);

  // A top record ending past 0xFFFF gives the data's end as 64 KB: nothing is filled.
  scratch.fill(given.end(), device_end, 0xFF);
  image = std::move(scratch);
  return report;
}

}  // namespace velnor::image
