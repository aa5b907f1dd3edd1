#pragma once
// The HEX load of quillet and the full-screen program: the one record reader (hex.h)
// with the fill of their image over a device, and what the load met.
#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <string_view>

#include "image/file_image.h"

namespace velnor::image {

// What a HEX load met that the front ends may want to mention.
struct HexLoadReport {
  std::size_t dropped_beyond_buffer = 0;  // data bytes at keep_below or above: not stored
  std::size_t stored_beyond_device = 0;   // data bytes stored at or above the device's size
  std::size_t dropped_at_device_end = 0;  // the rest of a record that ran past the device
  // Data bytes of a record that ran past 0xFFFF and went on from 0x0000: stored there,
  // though their file most likely meant them for an address above 64 KB.
  std::size_t wrapped_past_ffff = 0;
  // Every data byte the file's records give, wherever it lies: none, and the load leaves
  // the device's image erased.
  std::size_t data_bytes = 0;

  // Every data byte of the file that lies at or above the device's size: none of them is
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

// The device a HEX load fills the image over.
struct DeviceFill {
  // The selected device's size: the image's bytes 0 to device_size - 1 are the device's.
  std::size_t device_size = 0;
  // Data at or above the device's size is kept below this (the largest device's size),
  // so that choosing a larger device afterwards needs no reload; above it, dropped.
  std::size_t keep_below = 0;
};

// Reads one whole HEX file into `image` (read_hex with HexAddresses::record). Within the
// device, bytes no record gives are 0x00 below the end of the file's data (the highest
// byte any record reaches) and 0xFF from there on; a record that starts below the
// device's end and runs past it has the rest dropped; one that starts at or above it is
// kept whole, up to keep_below; bytes above the device no record gives are untouched.
// Throws FormatError, leaving `image` exactly as it was, when the file is refused, a
// byte given two different values included.
HexLoadReport hex_to_bin(FileImage& image, std::istream& input, const DeviceFill& fill);

}  // namespace velnor::image
