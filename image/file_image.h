#pragma once
// Image files as the command-line operations take and give them: Intel HEX, Motorola
// S-record and raw binary, read into a sparse 64 KB image that keeps which bytes the file
// gave, and written from a device's bytes.
//
// Reading is strict, as for every HEX file of the suite: a record fault is refused with
// its line (FormatError, "Line N: ..."), and so is a byte two records give different
// values (the same value twice is taken), an address beyond 64 KB, and a file cut short
// before its end record. Unlike the HEX load of quillet and the full-screen program
// (image.h), nothing is filled: a byte the file does not give is not given, and a caller
// leaves it erased (FF) and does not program it.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "image/format_error.h"
#include "image/given_bytes.h"

namespace velnor::image {

enum class FileFormat { hex, srec, bin };

// "hex", "srec", "bin": the words a user names a format by.
std::string_view format_keyword(FileFormat format);
std::optional<FileFormat> format_from_keyword(std::string_view keyword);
// "Intel HEX", "S-record", "binary".
std::string_view format_name(FileFormat format);
// By the name's extension, in either case: .hex, .ihx, .ihex are Intel HEX; .s19, .srec,
// .mot, .s are S-records; any other name (none included) is binary.
FileFormat format_by_extension(const std::filesystem::path& name);

// What a file's content reads as, from its first bytes: the first that is not a blank, a
// tab or a line end is ':' for Intel HEX, 'S' followed by a type digit for an S-record;
// anything else, an empty or blank file included, is binary. A binary image that happens
// to start so is read by naming its format.
FileFormat detect_format(std::string_view start);

class FileImage {
 public:
  FileImage(FileFormat format, GivenBytes given);

  // The format the file was read as.
  FileFormat format() const { return format_; }
  // False for an address of 64 KB or more.
  bool given(std::size_t address) const;
  // The byte the file gives; FF, the erased value, where it gives none.
  std::uint8_t at(std::size_t address) const;
  // One past the highest address the file gives; 0 when it gives no byte.
  std::size_t end() const { return given_.end(); }
  std::size_t given_count() const { return given_.count(); }
  // How many of the bytes it gives lie at or above `address`: for a device's size, the
  // data beyond the device.
  std::size_t given_from(std::size_t address) const;
  // Addresses 0 to size - 1 as a device holds them after programming: the bytes given,
  // FF elsewhere.
  std::vector<std::uint8_t> device_bytes(std::size_t size) const;

 private:
  FileFormat format_;
  GivenBytes given_;
};

// Reads one whole file from `input`, in the format its content reads as (detect_format)
// or in `forced` when the user named one; a file that does not start as the named text
// format is refused (wrong_format). Intel HEX: record types 00 and 01, the extended
// addresses of types 02 and 04 (every byte must land below 64 KB), the start addresses of
// 03 and 05 ignored; nothing after the end record is read. S-record: S0 (its header
// ignored), S1, S2 and S3 data below 64 KB, the S5 and S6 counts checked against the data
// records before them, and S9, S8 or S7 with a start address below 64 KB to end, or the
// end of the input right after a count (as srec_cat writes a file without a start
// address); nothing after the end is read. Binary: the bytes from address 0, at most
// 64 KB (too_large beyond). A read error comes through as the exception the stream's
// buffer throws (open_for_reading's throw FileError).
FileImage read_file_image(std::istream& input, std::optional<FileFormat> forced = {});

// `bytes` (a device's whole image, at most 64 KB) as a file of `format`: Intel HEX as
// hex_text, S-records as srec_text with `header` in S0, binary as the bytes themselves.
std::string file_contents(FileFormat format, std::span<const std::uint8_t> bytes,
                          std::string_view header = {});

}  // namespace velnor::image
