#pragma once
// Image files as the command-line operations take and give them: Intel HEX, Motorola
// S-record and raw binary, read into a sparse 64 KB image that keeps which bytes the file
// gave, and written from a device's bytes.
//
// Reading is strict, as for every HEX file of the suite: a record fault is refused with
// its line (FormatError, "Line N: ..."), and so is a byte two records give different
// values (the same value twice is taken), an address beyond 64 KB, and a file cut short
// before its end record. A file read on its own (read_file_image) is not filled: a byte
// the file does not give is not given, and a caller leaves it erased (FF) and does not
// program it. The 00 fill of quillet's and the full-screen program's HEX load is that
// load's own rule (image.h), over the same reader.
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

// The formats for the texts that list them: "hex|srec|bin" (`between` between the
// keywords, and `last` before the last one when given: "hex, srec or bin"), "Intel HEX,
// S-record or binary", and the text formats' extensions ".hex .ihx .ihex, .s19 .srec
// .mot .s".
std::string format_keywords(std::string_view between, std::string_view last);
inline std::string format_keywords(std::string_view between) {
  return format_keywords(between, between);
}
std::string format_names();
std::string format_extensions();

// The image of every program of the suite: a byte for each address of the 64 KB a record
// address reaches, and which of them a file or a chip gave. Where none was given it holds
// the image's background or what a fill put there: FF (erased) for a file read on its
// own, 00 for the full-screen program's buffer at start and for ostrel's output. A
// device's size is never the image's: the device says it, and the caller takes that many
// bytes from address 0.
class FileImage {
 public:
  explicit FileImage(std::uint8_t background = 0xFF, FileFormat format = FileFormat::bin);
  // The bytes `given` gives, `background` elsewhere.
  FileImage(FileFormat format, const GivenBytes& given, std::uint8_t background = 0xFF);

  // The format the file was read as.
  FileFormat format() const { return format_; }
  // False for an address of 64 KB or more.
  bool given(std::size_t address) const;
  // The byte at `address`; FF, the erased value, for an address of 64 KB or more.
  std::uint8_t at(std::size_t address) const;
  // One past the highest address given; 0 when none is.
  std::size_t end() const { return end_; }
  std::size_t given_count() const { return count_; }
  // How many of the bytes given lie at or above `address`: for a device's size, the
  // data beyond the device.
  std::size_t given_from(std::size_t address) const;
  // Addresses 0 to size - 1 (size at most 64 KB), as the image holds them: for a file
  // read on its own, the bytes given and FF elsewhere, as a device holds them after
  // programming.
  std::span<const std::uint8_t> bytes(std::size_t size) const;
  std::vector<std::uint8_t> device_bytes(std::size_t size) const;

  // Bytes 0 to size - 1 become FF, given by nothing; the rest are untouched.
  void clear_data(std::size_t size) { fill(0, size, 0xFF); }
  // Addresses from `from` up to `to` - 1 hold `value`, given by nothing.
  void fill(std::size_t from, std::size_t to, std::uint8_t value);
  // `bytes` from `address` on (a chip read, a binary file), as given.
  void write(std::size_t address, std::span<const std::uint8_t> bytes);
  void set(std::size_t address, std::uint8_t value) { write(address, std::span(&value, 1)); }
  // Every byte `given` gives, over what the image holds.
  void take(const GivenBytes& given);

 private:
  void check_range(std::size_t from, std::size_t to) const;

  FileFormat format_;
  std::vector<std::uint8_t> bytes_;
  std::vector<bool> given_;
  std::size_t count_ = 0;
  std::size_t end_ = 0;
};

// Reads one whole file from `input`, in the format its content reads as (detect_format)
// or in `forced` when the user named one; a file that does not start as the named text
// format is refused (wrong_format). Intel HEX: record types 00 and 01, the extended
// addresses of types 02 and 04 (every byte must land below 64 KB), the start addresses of
// 03 and 05 ignored. S-record: S0 (its header ignored), S1, S2 and S3 data below 64 KB,
// the S5 and S6 counts checked against the data records before them, and S9, S8 or S7
// with a start address below 64 KB to end, or the end of the input right after a count
// (as srec_cat writes a file without a start address). In both, a record after the end
// record is refused (after_end): it is another file's, joined on by cat, whose data
// would otherwise be dropped without a word. Binary: the bytes from address 0, at most
// 64 KB (too_large beyond). A read error comes through as the exception the stream's
// buffer throws (open_for_reading's throw FileError).
FileImage read_file_image(std::istream& input, std::optional<FileFormat> forced = {});

// `bytes` (a device's whole image, or a part of it from address `start`, ending at or
// below 64 KB) as a file of `format`: Intel HEX as hex_text and S-records as srec_text
// with `header` in S0, each record at its address; binary as the bytes themselves, which
// has no addresses to give.
std::string file_contents(FileFormat format, std::span<const std::uint8_t> bytes,
                          std::string_view header = {}, std::size_t start = 0);

}  // namespace velnor::image
