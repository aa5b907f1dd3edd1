#pragma once
// The Intel HEX record grammar, shared by the image reader and by ostrel, so both read a
// file the same way: ':', byte count, address, type, data, checksum (the bytes of a
// record sum to 0 modulo 256), then blanks or tabs at most, then the line end. Blank
// lines may stand anywhere. A record that breaks any of this is refused, never guessed
// at: a corrupted file must not be programmed and then verified against itself.
#include <array>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <span>
#include <string>

#include "image/format_error.h"
#include "image/given_bytes.h"
#include "image/record_text.h"

namespace velnor::image {

inline constexpr std::uint8_t RECORD_DATA = 0x00;
inline constexpr std::uint8_t RECORD_END = 0x01;
inline constexpr std::uint8_t RECORD_EXTENDED_SEGMENT = 0x02;
inline constexpr std::uint8_t RECORD_EXTENDED_LINEAR = 0x04;
inline constexpr std::uint8_t RECORD_START_LINEAR = 0x05;

struct HexRecord {
  std::uint16_t nu = 0;        // byte count
  std::uint16_t address = 0;   // address field: where the first data byte goes
  std::uint8_t type = 0;
  std::array<std::uint8_t, 255> bytes{};  // the first nu are the record's data
  std::uint8_t checksum = 0;   // as read
  std::size_t line = 0;        // line of the start character
};

// What a record means to a reader that stores code.
enum class RecordKind {
  data,     // types 00 and 01: bytes stored at the address, part of where the data ends
  address,  // types 02 to 05: read in step, neither stored nor part of where the data ends
};

// Types 00 to 05 only, and an end record carries no data.
void check_record_type(const HexRecord& record);

// check_record_type, and a type 02 or 04 must carry 0, since anything else would put the
// records after it beyond the 64 KB that a 16-bit record address reaches.
RecordKind record_kind(const HexRecord& record);

// The data records of a file as they are read: every byte given once, or again with the
// value it had, and where the data ends.
class RecordData {
 public:
  // Notes every data byte of `record`, at the addresses the readers store them (16 bits:
  // a record running past 0xFFFF goes on at 0x0000). Throws HexFormatError (conflict),
  // naming both lines, for a byte that an earlier record gave another value.
  void note(const HexRecord& record);
  // One past the highest byte any record reaches: where the file's data ends, whatever
  // order its records come in. Wide, since a record may end past 0xFFFF; 0 while no record
  // has given a byte (an empty record reaches none).
  std::size_t end() const { return end_; }

 private:
  GivenBytes given_;
  std::size_t end_ = 0;
};

class HexReader {
 public:
  explicit HexReader(std::istream& input) : text_(input, ':', "type 01") {}

  // Two characters spelling one byte, either case.
  std::uint8_t getbyte() { return text_.getbyte(); }
  // Two bytes, high first.
  std::uint16_t getaddress();

  // One whole record: the blank lines before it, the record, and its own line end (CR
  // LF, LF or CR; none at the end of the input). Throws HexFormatError for a record
  // that breaks the grammar.
  HexRecord read_record();

 private:
  RecordText text_;
};

// Intel HEX of `bytes` from address 0: data records (type 00) of 16 bytes and the end
// record, upper-case digits, LF line ends. `bytes` holds at most 64 KB, so no record
// needs an extended address.
std::string hex_text(std::span<const std::uint8_t> bytes);

}  // namespace velnor::image
