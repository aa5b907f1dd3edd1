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

void Image::clear_data() {
  for (int i = 0; i < byte_count; ++i) data[static_cast<std::size_t>(i)] = 0xFF;
}

HexLoadReport Image::hex_to_bin(std::istream& input) {
  // Everything goes into a scratch copy first: a refused file must leave the image as
  // it was, not half loaded.
  std::array<std::uint8_t, data_size> scratch = data;
  const auto device_end = static_cast<std::size_t>(
      std::clamp<int>(byte_count, 0, static_cast<int>(data_size)));
  std::fill_n(scratch.begin(), device_end, std::uint8_t{0x00});

  HexLoadReport report;
  HexReader reader(input);
  RecordData given;
  for (;;) {
    const HexRecord record = reader.read_record();
    if (record_kind(record) == RecordKind::address) continue;
    given.note(record);
    report.data_bytes += record.nu;
    std::uint16_t address = record.address;
    bool stopped = false;
    for (std::size_t co = 0; co < record.nu; ++co) {
      if (stopped) {
        ++report.dropped_at_device_end;
        continue;
      }
      if (address >= data_size) {
        ++report.dropped_beyond_buffer;
      } else {
        scratch[address] = record.bytes[co];
        if (address >= device_end) ++report.stored_beyond_device;
        if (record.address + co > 0xFFFF) ++report.wrapped_past_ffff;  // went round to 0
      }
      ++address;  // 16 bits: 0xFFFF is followed by 0
      stopped = address == device_end;
    }
    if (record.type == RECORD_END) break;
  }

  // Wide, so a top record ending past 0xFFFF cannot wrap round and fill from low down.
  for (std::size_t co = given.end(); co < device_end; ++co) scratch[co] = 0xFF;

  data = scratch;
  return report;
}

}  // namespace velnor::image
