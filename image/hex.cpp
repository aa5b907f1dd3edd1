/*
 * Turns Intel HEX text into the bytes it gives, and bytes back into such text. read_hex takes
 * records one by one from HexReader, which proves each checksum, then checks the type, keeps the
 * current base and hands every data byte to GivenBytes. A refusal leaves by exception, so no
 * partial result is returned, though the listed and placed callbacks may already have run for
 * earlier records.
 */
#include "image/hex.h"

#include <algorithm>

#include "image/hex_text.h"

namespace velnor::image {

namespace {

using Kind = FormatError::Kind;

std::string hex2(unsigned value) { return hex_digits(value, 2); }

std::string record_text(std::uint16_t address, std::uint8_t type,
                        std::span<const std::uint8_t> data) {
  std::string text = ":";
  unsigned sum = 0;
  const auto put = [&](unsigned byte) {
    text += hex2(byte);
    sum += byte;
  };
  put(static_cast<unsigned>(data.size()));
  put(address >> 8u);
  put(address & 0xFFu);
  put(type);
  for (const std::uint8_t byte : data) put(byte);
  // The two's complement of the sum: an empty end record sums to 01 and gets FF. The outer mask
  // turns 100H, from a sum ending in 00, into 00.
  put((0x100u - (sum & 0xFFu)) & 0xFFu);
  text += '\n';
  return text;
}

// Types 00 to 05 only, and an end record carries no data.
void check_record_type(const HexRecord& record) {
  if (record.type == RECORD_END && record.nu != 0) {
    refuse_line(Kind::malformed, record.line,
                "an end record (type 01) has no data, this one has " +
                    std::to_string(record.nu) + " bytes");
  }
  if (record.type > RECORD_START_LINEAR) {
    refuse_line(Kind::malformed, record.line,
                "record type " + hex2(record.type) + " is not Intel HEX");
  }
}

// The base a type 02 or 04 record sets for the records after it.
std::size_t extended_base(const HexRecord& record, HexAddresses addresses) {
  // Here the base stays 0 whatever the record's length, as long as all its bytes are 0.
  if (addresses == HexAddresses::record) {
    for (std::size_t i = 0; i < record.nu; ++i) {
      if (record.bytes[i] != 0) {
        refuse_line(Kind::malformed, record.line,
                    "type " + hex2(record.type) + " record moves the addresses beyond 64 KB");
      }
    }
    return 0;
  }
  if (record.nu != 2) {
    refuse_line(Kind::malformed, record.line,
                "a type " + hex2(record.type) + " record gives its address in 2 bytes, this one has " +
                    std::to_string(record.nu));
  }
  const std::size_t value = 256u * record.bytes[0] + record.bytes[1];
  // Value 1000H gives base 10000H as type 02, and 0001H gives the same as type 04.
  return record.type == RECORD_EXTENDED_SEGMENT ? value << 4 : value << 16;
}

void give(GivenBytes& given, std::size_t address, const HexRecord& record, std::size_t co) {
  // Tested before the cast to 16 bits, which would fold 10000H onto 0.
  if (address >= address_space) {
    refuse_line(Kind::beyond_64k, record.line,
                "data at address " + address_text(address) + " lies beyond 64 KB");
  }
  if (const auto conflict =
          given.give(static_cast<std::uint16_t>(address), record.bytes[co], record.line))
    refuse_line(Kind::conflict, record.line, conflict_text(*conflict));
}

}  // namespace

// The end record is the only normal way out of the loop; input that runs out earlier is refused
// inside read_record.
GivenBytes read_hex(std::istream& input, const HexReading& reading) {
  HexReader reader(input);
  GivenBytes given;
  std::size_t base = 0;  // from the last type 02 or 04
  for (;;) {
    const HexRecord record = reader.read_record();
    if (reading.listed) reading.listed(record);
    check_record_type(record);
    if (record.type == RECORD_EXTENDED_SEGMENT || record.type == RECORD_EXTENDED_LINEAR) {
      base = extended_base(record, reading.addresses);
      continue;
    }
    // Start address records leave the base as it is.
    if (record.type != RECORD_DATA && record.type != RECORD_END) continue;
    const std::size_t first = base + record.address;
    for (std::size_t co = 0; co < record.nu; ++co) {
      const std::size_t at = first + co;
      // In record mode a byte after FFFF goes to 0000; in extended mode the full address reaches
      // give, which refuses it.
      give(given, reading.addresses == HexAddresses::record ? at % address_space : at, record, co);
    }
    // Also called for the end record, with a count of 0.
    if (reading.placed) reading.placed(record, first);
    if (record.type == RECORD_END) {
      if (reading.refuse_after_end) reader.refuse_records_after_end(record.line);
      break;
    }
  }
  return given;
}



std::uint16_t HexReader::getaddress() {
  // Two statements fix the order of the reads; within one expression the compiler could take the
  // low byte first.
  const unsigned high = getbyte();
  const unsigned low = getbyte();
  return static_cast<std::uint16_t>(256u * high + low);
}

HexRecord HexReader::read_record() {
  text_.take_start();
  HexRecord record;
  // Read after take_start, which has counted the blank lines before the record.
  record.line = text_.line();
  record.nu = getbyte();
  record.address = getaddress();
  record.type = getbyte();
  unsigned sum = record.nu + (record.address >> 8) + (record.address & 0xFFu) + record.type;
  // The count came from one byte, so it is at most 255 and fits the array.
  for (std::size_t i = 0; i < record.nu; ++i) {
    record.bytes[i] = getbyte();
    sum += record.bytes[i];
  }
  record.checksum = getbyte();
  const unsigned expected = (0x100u - (sum & 0xFFu)) & 0xFFu;
  // Compared before the rest of the line is looked at, so a record with both faults is refused for
  // its checksum.
  if (record.checksum != expected) {
    text_.refuse(Kind::bad_checksum,
                 "checksum " + hex2(record.checksum) + " found, " + hex2(expected) + " expected");
  }
  text_.take_record_end();
  return record;
}

std::string hex_text(std::span<const std::uint8_t> bytes, std::size_t start) {
  std::string text;
  for_each_record(bytes, start, [&](std::size_t address, std::span<const std::uint8_t> data) {
    text += record_text(static_cast<std::uint16_t>(address), RECORD_DATA, data);
  });
  // Empty input gives the end record alone, ":00000001FF".
  return text + record_text(0, RECORD_END, {});
}

}  // namespace velnor::image
