#pragma once
// The Intel HEX record grammar, shared by the image reader and by ostrel, so both read a
// file the same way: ':', byte count, address, type, data, checksum (the bytes of a
// record sum to 0 modulo 256), then blanks or tabs at most, then the line end. Blank
// lines may stand anywhere. A record that breaks any of this is refused, never guessed
// at: a corrupted file must not be programmed and then verified against itself.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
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

class HexReader {
 public:
  explicit HexReader(std::istream& input) : text_(input, ':', "type 01") {}

  // Two characters spelling one byte, either case.
  std::uint8_t getbyte() { return text_.getbyte(); }
  // Two bytes, high first.
  std::uint16_t getaddress();

  // One whole record: the blank lines before it, the record, and its own line end (CR
  // LF, LF or CR; none at the end of the input). Throws FormatError for a record
  // that breaks the grammar.
  HexRecord read_record();
  // After the end record at `end_line`: another record is refused (RecordText's).
  void refuse_records_after_end(std::size_t end_line) { text_.refuse_records_after_end(end_line); }

 private:
  RecordText text_;
};

// Where a record's bytes land, which is also what types 02 and 04 may do.
enum class HexAddresses {
  // The record's own 16-bit address, as quillet, ostrel and the full-screen program have
  // always read it: a record running past FFFF goes on at 0000, and a type 02 or 04 must
  // carry 0, since anything else would move the records after it beyond that reach.
  record,
  // Types 02 and 04 move the records after them, and every byte must land below 64 KB:
  // a file made for a larger part is refused rather than folded onto a small one.
  extended,
};

// What a reading does besides taking the file's bytes.
struct HexReading {
  HexAddresses addresses = HexAddresses::extended;
  // Whether records after the end record are refused (refuse_after_end) or left unread,
  // as quillet, ostrel and the full-screen program have always left them. Two files
  // joined by cat put the second's data after the first's end record, where a reader that
  // stops there drops it without a word.
  bool refuse_after_end = false;
  // Every record as it is read, before it is checked, so that a listing shows the record
  // a refusal is about.
  std::function<void(const HexRecord&)> listed;
  // Every data record (types 00 and 01) once checked and its bytes taken: byte co lands
  // at first + co, in 16 bits for HexAddresses::record. For a load that stores only some
  // of them (a device's end).
  std::function<void(const HexRecord&, std::size_t first)> placed;
};

// The one record loop of the suite: records up to and including the end record (type
// 01), nothing after it unless `reading` refuses what follows. Types 00 and 01 give data, 02 and 04 as `reading` says, 03 and 05
// (start addresses) are read in step and ignored, since a chip of these always starts at
// 0. Returns every byte the file gives. Throws FormatError for a record that breaks the
// grammar, a type the format does not have, an end record with data, an address beyond
// the rule, and a byte an earlier record gave another value (the same value twice is
// taken).
GivenBytes read_hex(std::istream& input, const HexReading& reading = {});

// Intel HEX of `bytes`, the first at address `start`: data records (type 00) of at most
// 16 bytes, each within a 16-byte line of the address space, and the end record,
// upper-case digits, LF line ends. `bytes` ends at or below 64 KB, so no record needs an
// extended address.
std::string hex_text(std::span<const std::uint8_t> bytes, std::size_t start = 0);

}  // namespace velnor::image
