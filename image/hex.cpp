#include "image/hex.h"

namespace velnor::image {

namespace {

std::string line_text(std::size_t line) { return "Line " + std::to_string(line) + ": "; }

std::string hex2(unsigned value) {
  static constexpr char hex[] = "0123456789ABCDEF";
  return {hex[(value >> 4) & 0xFu], hex[value & 0xFu]};
}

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

[[noreturn]] void no_end_record(std::size_t line) {
  throw HexFormatError(HexFormatError::Kind::no_end_record, line,
                       line_text(line) + "the file ends before its end record (type 01)");
}

}  // namespace

HexFormatError::HexFormatError(Kind kind, std::size_t line, const std::string& what)
    : velnor::Error(what), kind_(kind), line_(line) {}

RecordKind record_kind(const HexRecord& record) {
  if (record.type <= RECORD_END) return RecordKind::data;
  if (record.type > RECORD_START_LINEAR) {
    throw HexFormatError(HexFormatError::Kind::malformed, record.line,
                         line_text(record.line) + "record type " + hex2(record.type) +
                             " is not Intel HEX");
  }
  if (record.type == RECORD_EXTENDED_SEGMENT || record.type == RECORD_EXTENDED_LINEAR) {
    for (std::size_t i = 0; i < record.nu; ++i) {
      if (record.bytes[i] != 0) {
        throw HexFormatError(HexFormatError::Kind::malformed, record.line,
                             line_text(record.line) + "type " + hex2(record.type) +
                                 " record moves the addresses beyond 64 KB");
      }
    }
  }
  return RecordKind::address;
}

void HighestRecord::note(const HexRecord& record) {
  if (seen_ && record.address <= max_address_) return;
  seen_ = true;
  max_address_ = record.address;
  max_nu_ = record.nu;
}

int HexReader::next_digit() {
  const int ch = input_.get();
  if (ch == std::char_traits<char>::eof()) no_end_record(line_);
  const int value = digit_value(ch);
  if (value < 0) {
    throw HexFormatError(HexFormatError::Kind::bad_digit, line_,
                         line_text(line_) + shown(ch) + " is not a hex digit");
  }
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

void HexReader::skip_line_end() {
  // CR LF counts as one line break, a lone CR or LF as one each.
  int previous = 0;
  for (;;) {
    const int ch = input_.peek();
    if (ch != '\r' && ch != '\n') break;
    input_.get();
    if (ch == '\r' || previous != '\r') ++line_;
    previous = ch;
  }
}

HexRecord HexReader::read_record() {
  HexRecord record;
  record.line = line_;
  if (input_.get() == std::char_traits<char>::eof()) no_end_record(line_);
  record.nu = getbyte();
  record.address = getaddress();
  record.type = getbyte();
  for (std::size_t i = 0; i < record.nu; ++i) record.bytes[i] = getbyte();
  record.checksum = getbyte();
  skip_line_end();
  return record;
}

}  // namespace velnor::image
