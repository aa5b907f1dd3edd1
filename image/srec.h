#pragma once
// The Motorola S-record grammar: 'S', the type digit, the count of the bytes that follow
// (address, data, checksum), an address of 2, 3 or 4 bytes by type, the data, and the
// checksum, the ones' complement of the low byte of the sum of count, address and data.
// The text around the records is laid out as in Intel HEX (record_text.h).
#include <array>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <span>
#include <string>
#include <string_view>

#include "image/record_text.h"

namespace velnor::image {

struct SrecRecord {
  int type = 0;                 // the digit: 0 header, 1-3 data, 5-6 count, 7-9 end
  std::uint8_t count = 0;       // as read: address, data and checksum bytes
  std::uint32_t address = 0;    // the address field, of 2, 3 or 4 bytes by type
  std::array<std::uint8_t, 255> bytes{};  // the first nu are the record's data
  std::size_t nu = 0;
  std::uint8_t checksum = 0;
  std::size_t line = 0;         // line of the 'S'
};

// The bytes of a type's address field: 2 for S0, S1, S5, S9; 3 for S2, S6, S8; 4 for S3,
// S7. 0 for S4, which no file uses.
std::size_t srec_address_size(int type);

class SrecReader {
 public:
  explicit SrecReader(std::istream& input) : text_(input, 'S', "S7, S8 or S9") {}

  // The blank lines before the next record; true when the input ends with them.
  bool at_end() { return text_.at_end(); }
  // One whole record with the blank lines before it and its line end. Throws
  // FormatError for a record that breaks the grammar, S4 and a count too small for the
  // type's address and checksum included.
  SrecRecord read_record();
  // After the end record at `end_line`: another record is refused (RecordText's).
  void refuse_records_after_end(std::size_t end_line) { text_.refuse_records_after_end(end_line); }

 private:
  RecordText text_;
};

// S0 with `header` (cut to what one record holds), S1 records of `bytes` laid out as
// hex_text lays them out from address `start`, the S5 count of the S1 records and S9
// with start address 0; upper-case digits, LF line ends. `bytes` ends at or below 64 KB.
std::string srec_text(std::span<const std::uint8_t> bytes, std::string_view header,
                      std::size_t start = 0);

}  // namespace velnor::image
