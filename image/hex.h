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
#include <string>

#include "image/given_bytes.h"
#include "platform/error.h"

namespace velnor::image {

// Why a HEX file was refused, and in which line (1-based).
class HexFormatError : public velnor::Error {
 public:
  enum class Kind {
    bad_digit,
    no_end_record,
    malformed,     // a record whose fields make no sense together (type, length)
    bad_start,     // a line that is not blank and does not start with ':'
    bad_checksum,
    trailing_text,  // something other than blanks and tabs after the checksum
    conflict        // a byte given two different values by two records
  };

  HexFormatError(Kind kind, std::size_t line, const std::string& what);

  Kind kind() const { return kind_; }
  std::size_t line() const { return line_; }

 private:
  Kind kind_;
  std::size_t line_;
};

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
  address,  // types 02 to 05: read in step, neither stored nor part of the test
};

// Types 00 to 05 only; a type 02 or 04 must carry 0, since anything else would put the
// records after it beyond the 64 KB that a 16-bit record address reaches; an end record
// carries no data.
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
  explicit HexReader(std::istream& input) : input_(input) {}

  // Two characters spelling one byte, either case.
  std::uint8_t getbyte();
  // Two bytes, high first.
  std::uint16_t getaddress();

  // One whole record: the blank lines before it, the record, and its own line end (CR
  // LF, LF or CR; none at the end of the input). Throws HexFormatError for a record
  // that breaks the grammar.
  HexRecord read_record();

 private:
  int next_digit();
  // Blanks and tabs; returns the first other character, not taken.
  int skip_blanks();
  // Takes one line end at the stream's position; false when there is none.
  bool take_line_end();

  std::istream& input_;
  std::size_t line_ = 1;
};

}  // namespace velnor::image
