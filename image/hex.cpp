#include "image/hex.h"

#include <algorithm>

#include "image/hex_text.h"

namespace velnor::image {

namespace {

std::string hex2(unsigned value) { return hex_digits(value, 2); }

std::string shown(int ch) {
  if (ch >= 0x20 && ch < 0x7F) return std::string("'") + static_cast<char>(ch) + "'";
  return "0x" + hex2(static_cast<unsigned>(ch));
}

int digit_value(int ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  return -1;
}

using Kind = HexFormatError::Kind;

// Every refusal names its line first.
[[noreturn]] void refuse(Kind kind, std::size_t line, const std::string& why) {
  std::string what = "Line ";
  what += std::to_string(line);
  what += ": ";
  what += why;
  throw HexFormatError(kind, line, what);
}

[[noreturn]] void no_end_record(std::size_t line) {
  refuse(Kind::no_end_record, line, "the file ends before its end record (type 01)");
}

}  // namespace

HexFormatError::HexFormatError(Kind kind, std::size_t line, const std::string& what)
    : velnor::Error(what), kind_(kind), line_(line) {}

RecordKind record_kind(const HexRecord& record) {
  if (record.type == RECORD_END && record.nu != 0) {
    refuse(Kind::malformed, record.line,
           "an end record (type 01) has no data, this one has " + std::to_string(record.nu) +
               " bytes");
  }
  if (record.type <= RECORD_END) return RecordKind::data;
  if (record.type > RECORD_START_LINEAR)
    refuse(Kind::malformed, record.line, "record type " + hex2(record.type) + " is not Intel HEX");
  if (record.type == RECORD_EXTENDED_SEGMENT || record.type == RECORD_EXTENDED_LINEAR) {
    for (std::size_t i = 0; i < record.nu; ++i) {
      if (record.bytes[i] != 0) {
        refuse(Kind::malformed, record.line,
               "type " + hex2(record.type) + " record moves the addresses beyond 64 KB");
      }
    }
  }
  return RecordKind::address;
}

void RecordData::note(const HexRecord& record) {
  for (std::size_t co = 0; co < record.nu; ++co) {
    const auto address = static_cast<std::uint16_t>(record.address + co);
    if (const auto conflict = given_.give(address, record.bytes[co], record.line))
      refuse(Kind::conflict, record.line, conflict_text(*conflict));
  }
  if (record.nu > 0) end_ = std::max(end_, std::size_t{record.address} + record.nu);
}

int HexReader::next_digit() {
  const int ch = input_.get();
  if (ch == std::char_traits<char>::eof()) no_end_record(line_);
  const int value = digit_value(ch);
  if (value < 0) refuse(Kind::bad_digit, line_, shown(ch) + " is not a hex digit");
  return value;
}

std::uint8_t HexReader::getbyte() {
  const int high = next_digit();
  const int low = next_digit();
  return static_cast<std::uint8_t>(16 * high + low);
}

std::uint16_t HexReader::getaddress() {
  const unsigned high = getbyte();
  const unsigned low = getbyte();
  return static_cast<std::uint16_t>(256u * high + low);
}

int HexReader::skip_blanks() {
  for (;;) {
    const int ch = input_.peek();
    if (ch != ' ' && ch != '\t') return ch;
    input_.get();
  }
}

bool HexReader::take_line_end() {
  const int ch = input_.peek();
  if (ch != '\r' && ch != '\n') return false;
  input_.get();
  // CR LF is one line end; a lone CR or LF is one each.
  if (ch == '\r' && input_.peek() == '\n') input_.get();
  ++line_;
  return true;
}

HexRecord HexReader::read_record() {
  constexpr int eof = std::char_traits<char>::eof();
  for (;;) {
    if (take_line_end()) continue;
    const int first = input_.peek();
    if (first == eof) no_end_record(line_);
    if (first == ':') break;
    const int after = skip_blanks();
    if (after != '\r' && after != '\n' && after != eof)
      refuse(Kind::bad_start, line_, "a record starts with ':', not " + shown(first));
  }
  input_.get();

  HexRecord record;
  record.line = line_;
  record.nu = getbyte();
  record.address = getaddress();
  record.type = getbyte();
  unsigned sum = record.nu + (record.address >> 8) + (record.address & 0xFFu) + record.type;
  for (std::size_t i = 0; i < record.nu; ++i) {
    record.bytes[i] = getbyte();
    sum += record.bytes[i];
  }
  record.checksum = getbyte();
  const unsigned expected = (0x100u - (sum & 0xFFu)) & 0xFFu;
  if (record.checksum != expected) {
    refuse(Kind::bad_checksum, line_,
           "checksum " + hex2(record.checksum) + " found, " + hex2(expected) + " expected");
  }
  const int after = skip_blanks();
  if (after != eof && !take_line_end()) {
    refuse(Kind::trailing_text, line_,
           shown(after) + " after the checksum; only blanks and tabs may follow it");
  }
  return record;
}

}  // namespace velnor::image
