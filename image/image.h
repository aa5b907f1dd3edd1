#pragma once
// The code image shared by everything that programs, compares, reads or saves a chip.
#include <array>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <string_view>

namespace velnor::image {

inline constexpr std::size_t data_size = 4096;

// What a HEX load met that the front ends may want to mention.
struct HexLoadReport {
  std::size_t dropped_beyond_buffer = 0;  // data bytes at 4096 or above: not stored
  std::size_t stored_beyond_device = 0;   // data bytes stored at or above byte_count
  std::size_t dropped_at_device_end = 0;  // the rest of a record that ran past byte_count
  // Data bytes of a record that ran past 0xFFFF and went on from 0x0000: stored there,
  // though their file most likely meant them for an address above 64 KB.
  std::size_t wrapped_past_ffff = 0;
  // Every data byte the file's records give, wherever it lies: none, and the load leaves
  // the device's image erased.
  std::size_t data_bytes = 0;

  // Every data byte of the file that lies at or above byte_count: none of them is
  // part of the device's image.
  std::size_t beyond_device() const {
    return dropped_beyond_buffer + stored_beyond_device + dropped_at_device_end;
  }
};

// What a front end warns of after a load, before anything is programmed, for a device of
// `size` bytes named `chip`: "Warning: N data bytes lie at or above SIZE, the size of the
// CHIP: they are not programmed; M data bytes run past address FFFF and were stored from
// 0000 on", each part only where there are such bytes, without line breaks or a full
// stop. Empty when there is nothing to warn of.
std::string load_warning(const HexLoadReport& report, int size, std::string_view chip);

class Image {
 public:
  std::array<std::uint8_t, data_size> data{};  // all 0x00 at start
  std::int16_t byte_count = 2048;
  std::int16_t loaded = 0;

  // Bytes 0 to byte_count - 1 become 0xFF; the rest are untouched.
  void clear_data();
  // Reads one whole HEX file into `data` (see hex.h for the grammar). Within the device,
  // bytes no record gives are 0x00 below the end of the file's data (the highest byte any
  // record reaches) and 0xFF from there on. Throws HexFormatError, leaving `data` exactly
  // as it was, when the file is refused, a byte given two different values included.
  HexLoadReport hex_to_bin(std::istream& input);
};

}  // namespace velnor::image
