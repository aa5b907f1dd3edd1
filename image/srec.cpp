/*
 * Turns bytes into Motorola S-record text and reads such text back one record at a time. The
 * writer builds each line through one helper that sums the bytes as it appends their digits. The
 * reader takes the fields in file order from RecordText, sums them the same way and refuses a
 * record at the field that breaks the grammar.
 */
#include "image/srec.h"

#include <algorithm>

#include "image/hex_text.h"

namespace velnor::image {

namespace {

using Kind = FormatError::Kind;

// One record as text: "S", type, count, the address in `address_size` bytes, the data,
// the checksum, LF.
std::string srec_record(int type, std::uint32_t address, std::size_t address_size,
                        std::span<const std::uint8_t> data) {
  // The count covers address, data and checksum: 16 data bytes after a 2-byte address give 2 + 16
  // + 1 = 19, written 13. It has two digits, so address and data together must stay within 254
  // bytes.
  const auto count = static_cast<std::uint32_t>(address_size + data.size() + 1);
  std::string text = "S";
  text += std::to_string(type);
  text += hex_digits(count, 2);
  std::uint32_t sum = count;
  // High byte first: 0x1234 in two bytes goes out as 12, then 34.
  for (std::size_t i = address_size; i-- > 0;) {
    const std::uint32_t byte = (address >> (8 * i)) & 0xFFu;
    text += hex_digits(byte, 2);
    sum += byte;
  }
  for (const std::uint8_t byte : data) {
    text += hex_digits(byte, 2);
    sum += byte;
  }
  // For S9 with address 0 the sum is just the count 3, so the checksum is FC and the line
  // S9030000FC.
  text += hex_digits(~sum & 0xFFu, 2);
  text += '\n';
  return text;
}

}  // namespace

std::size_t srec_address_size(int type) {
  switch (type) {
    case 0: case 1: case 5: case 9: return 2;
    case 2: case 6: case 8: return 3;
    case 3: case 7: return 4;
    default: return 0;
  }
}

SrecRecord SrecReader::read_record() {
  text_.take_start();
  SrecRecord record;
  record.line = text_.line();
  const int digit = text_.take_char();
  if (digit < '0' || digit > '9') {
    text_.refuse(Kind::bad_start,
                 "an S-record starts with 'S' and its type digit, not 'S' and " +
                     shown_char(digit));
  }
  record.type = digit - '0';
  const std::size_t address_size = srec_address_size(record.type);
  if (address_size == 0) text_.refuse(Kind::malformed, "S4 is not an S-record type");
  record.count = text_.getbyte();
  // Must come before the subtraction for nu, which would otherwise wrap. As count is one byte, nu
  // is then at most 255 - 2 - 1 = 252 and fits in bytes.
  if (record.count < address_size + 1) {
    text_.refuse(Kind::malformed, "count " + hex_digits(record.count, 2) +
                                      " is too small for an S" + std::to_string(record.type) +
                                      " record, whose address and checksum take " +
                                      std::to_string(address_size + 1) + " bytes");
  }
  std::uint32_t sum = record.count;
  for (std::size_t i = 0; i < address_size; ++i) {
    const std::uint8_t byte = text_.getbyte();
    record.address = (record.address << 8) | byte;
    sum += byte;
  }
  record.nu = record.count - address_size - 1;
  for (std::size_t i = 0; i < record.nu; ++i) {
    record.bytes[i] = text_.getbyte();
    sum += record.bytes[i];
  }
  record.checksum = text_.getbyte();
  const std::uint32_t expected = ~sum & 0xFFu;
  if (record.checksum != expected) {
    text_.refuse(Kind::bad_checksum, "checksum " + hex_digits(record.checksum, 2) +
                                         " found, " + hex_digits(expected, 2) + " expected");
  }
  text_.take_record_end();
  return record;
}

std::string srec_text(std::span<const std::uint8_t> bytes, std::string_view header,
                      std::size_t start) {
  // One record holds 255 bytes: the address and checksum take 3 of them.
  const std::size_t header_size = std::min<std::size_t>(header.size(), 252);
  std::string text = srec_record(
      0, 0, 2,
      std::span(reinterpret_cast<const std::uint8_t*>(header.data()), header_size));
  std::uint32_t records = 0;
  for_each_record(bytes, start, [&](std::size_t address, std::span<const std::uint8_t> data) {
    // Only the low 16 bits of the address are written, hence the 64 KB limit on bytes.
    text += srec_record(1, static_cast<std::uint32_t>(address), 2, data);
    ++records;
  });
  // The count travels in the address field: three S1 records give S5030003F9.
  text += srec_record(5, records, 2, {});
  text += srec_record(9, 0, 2, {});
  return text;
}

}  // namespace velnor::image
