#pragma once
// HEX texts with the images they must give, shared by the image tests and by the fuzz
// target's seed corpus.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image/hex.h"
#include "tests/support/hex_record.h"

namespace velnor::image::cases {

// Bytes from `from` on: `bytes` as given, or, with `to` set, `bytes[0]` repeated up to
// and including `to`.
struct Region {
  std::size_t from;
  std::vector<std::uint8_t> bytes;
  // 0 means that `bytes` stands as a list, so a fill cannot end at address 0, except for fill(0,
  // 0, v), which comes out the same as a list of one byte.
  std::size_t to = 0;
};

inline Region at(std::size_t from, std::vector<std::uint8_t> bytes) { return {from, bytes}; }
inline Region fill(std::size_t from, std::size_t to, std::uint8_t value) {
  return {from, {value}, to};
}

struct LoadCase {
  // Also serves as the GoogleTest parameter name, so it must be unique in its table and hold only
  // letters, digits and underscores.
  const char* name;
  std::string text;
  std::int16_t byte_count;
  std::vector<Region> image;  // every byte not named here must be left as it was
  // The four counts have one type and are filled by position in the table: a changed order would
  // still compile and swap the expectations.
  std::size_t dropped_beyond_buffer = 0;
  std::size_t stored_beyond_device = 0;
  // The tail of a record that starts inside the device: of 8 bytes at 0x3FC, a 1024-byte device
  // stores 4 and drops 4. A record that starts at 0x400 is stored whole and counts in
  // stored_beyond_device instead.
  std::size_t dropped_at_device_end = 0;
  // Bytes whose address passes FFFF and goes on at 0000: of four bytes at FFFE, two wrap.
  std::size_t wrapped_past_ffff = 0;
};

struct RefusalCase {
  const char* name;
  std::string text;
  FormatError::Kind kind;
  std::size_t line;
  std::string message;  // what() in full
};

// The example file of the reader's documentation, lines joined by `eol`.
inline std::string worked_text(const std::string& eol) {
  // The records are out of address order (0000, 0010, 0008) and the third has lower-case digits.
  // The checksum brings the low byte of a record's sum to 0: 03 + 02 + 10 = 15, so EB.
  return ":03000000020010EB" + eol + ":050010007590AA80FEBE" + eol + ":02000800fe00f8" + eol +
         ":00000001FF" + eol;
}

inline std::vector<Region> worked_image() {
  // Gaps below the end of the data, 0003 to 0007 and 000A to 000F, become 00; from 0015, one past
  // the highest byte, up to the device end it is FF. The last region stops at 0x03FF, so the list
  // fits a byte_count of 1024 only.
  return {at(0x0000, {0x02, 0x00, 0x10}), fill(0x0003, 0x0007, 0x00), at(0x0008, {0xFE, 0x00}),
          fill(0x000A, 0x000F, 0x00), at(0x0010, {0x75, 0x90, 0xAA, 0x80, 0xFE}),
          fill(0x0015, 0x03FF, 0xFF)};
}

// Bytes 01 to 10 at 0x0000, then one byte at 0x0004 given again as `again`.
inline std::vector<std::uint8_t> overlap_bytes() {
  return {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
          0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10};
}
// Address 0004 first gets 05, so `again` = 05 repeats the value and loads, while EE is refused as
// a conflict.
inline std::string overlap_text(std::uint8_t again) {
  const std::vector<std::uint8_t> first = overlap_bytes();
  const std::uint8_t second[] = {again};
  return test_support::hex_record(0x0000, first) + "\r\n" +
         test_support::hex_record(0x0004, second) + "\r\n:00000001FF\r\n";
}

inline std::uint8_t pattern_byte(std::size_t address) {
  // Since 7 is odd, the values repeat only after 256 addresses, and a shift by less than that
  // changes every byte. Address 36 gives FF and 37 gives 06.
  return static_cast<std::uint8_t>((address * 7 + 3) & 0xFF);
}

// 4 KB of 16-byte records at 0x0000 to 0x0FF0, then the end record.
inline std::string full_4k_text() {
  std::string text;
  for (unsigned address = 0; address < 0x1000; address += 16) {
    std::uint8_t bytes[16];
    for (unsigned i = 0; i < 16; ++i) bytes[i] = pattern_byte(address + i);
    text += test_support::hex_record(static_cast<std::uint16_t>(address), bytes);
    text += "\r\n";
  }
  return text + ":00000001FF\r\n";
}

inline std::vector<std::uint8_t> full_4k_bytes() {
  std::vector<std::uint8_t> bytes(0x1000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = pattern_byte(i);
  return bytes;
}

inline std::vector<Region> full_4k_image() { return {at(0, full_4k_bytes())}; }

inline std::vector<LoadCase> load_cases() {
  std::vector<Region> worked_with_type05 = worked_image();
  return {
      {"WorkedExampleCrLf", worked_text("\r\n"), 1024, worked_image()},
      {"LfOnly", worked_text("\n"), 1024, worked_image()},
      {"CrOnly", worked_text("\r"), 1024, worked_image()},
      {"BlankLinesBetweenRecords",
       ":03000000020010EB\r\n\r\n:050010007590AA80FEBE\n\n\n:02000800fe00f8\r\r:00000001FF",
       1024, worked_image()},
      {"NothingReadAfterEndRecord", worked_text("\r\n") + "not a record\x01", 1024,
       worked_image()},
      // The load of quillet and the full-screen program stops at the end record, even
      // where another file's records follow it.
      {"RecordsAfterEndRecordUnread", worked_text("\r\n") + ":0100200011CE\r\n:00000001FF\r\n",
       1024, worked_image()},
      {"MixedCaseDigits", ":03000000aB0cDe68\r\n:00000001ff\r\n", 1024,
       {at(0, {0xAB, 0x0C, 0xDE}), fill(3, 0x3FF, 0xFF)}},
      {"LeadingAndTrailingBlanks",
       "\r\n\n \t\r\n:03000000020010EB \t\r\n:050010007590AA80FEBE\t\n  \n"
       ":02000800fe00f8 \r:00000001FF\t",
       1024, worked_image()},
      {"RecordRunningPastDeviceEnd",
       ":0803FC00112233445566778895\r\n:02001000AABB89\r\n:00000001FF\r\n", 1024,
       {fill(0, 0x0F, 0x00), at(0x10, {0xAA, 0xBB}), fill(0x12, 0x3FB, 0x00),
        at(0x3FC, {0x11, 0x22, 0x33, 0x44})},
       0, 0, 4},
      {"Full4kOn2048Device", full_4k_text(), 2048, full_4k_image(), 0, 2048, 0},
      {"RecordAtDeviceEndStoredAbove", ":04040000DEADBEEFC0\r\n:00000001FF\r\n", 1024,
       {fill(0, 0x3FF, 0x00), at(0x400, {0xDE, 0xAD, 0xBE, 0xEF})}, 0, 4, 0},
      {"BytesAt4096AndAboveDropped",
       ":040FFE00A1A2A3A465\r\n:03200000B1B2B3C7\r\n:00000001FF\r\n", 4096,
       {fill(0, 0xFFD, 0x00), at(0xFFE, {0xA1, 0xA2})}, 3, 0, 2},
      {"TopRecordPast65535NotWrapped", ":04FFFE001122334455\r\n:00000001FF\r\n", 1024,
       {at(0, {0x33, 0x44}), fill(2, 0x3FF, 0x00)}, 2, 0, 0, 2},
      {"Type04FirstNotStoredNorMax",
       ":020000040000FA\r\n:10000000000102030405060708090A0B0C0D0E0F78\r\n:00000001FF\r\n",
       1024,
       {at(0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}),
        fill(16, 0x3FF, 0xFF)}},
      {"Type05LastNotStored",
       ":03000000020010EB\r\n:050010007590AA80FEBE\r\n:02000800fe00f8\r\n"
       ":0400000500000123D3\r\n:00000001FF\r\n",
       1024, worked_image()},
      {"ZeroType02NotInMaxTest",
       ":03000000020010EB\r\n:050010007590AA80FEBE\r\n:020300020000F9\r\n"
       ":02000800fe00f8\r\n:00000001FF\r\n",
       1024, worked_image()},
      {"Type03NotStored", ":03000000020010EB\r\n:0400000300001234B3\r\n:00000001FF\r\n",
       1024, {at(0, {0x02, 0x00, 0x10}), fill(3, 0x3FF, 0xFF)}},
      // Records may overlap where they agree; the data ends at the highest byte any of
      // them reaches, whichever starts highest or comes first.
      {"SameStartLongerGoesFurther",
       ":0401000011111111B7\r\n:0801000011111111222222222B\r\n:00000001FF\r\n", 1024,
       {fill(0, 0xFF, 0x00), fill(0x100, 0x103, 0x11), fill(0x104, 0x107, 0x22),
        fill(0x108, 0x3FF, 0xFF)}},
      {"LowerRecordPastHighestStart",
       ":20010000" + std::string(64, '5') + "3F\r\n:040110005555555597\r\n:00000001FF\r\n",
       1024, {fill(0, 0xFF, 0x00), fill(0x100, 0x11F, 0x55), fill(0x120, 0x3FF, 0xFF)}},
      {"SameValueGivenTwice", overlap_text(0x05), 1024,
       {at(0, overlap_bytes()), fill(0x10, 0x3FF, 0xFF)}},
      {"EmptyRecordsReachNoByte",
       ":03000000020010EB\r\n:00020000FE\r\n:00010001FE\r\n", 1024,
       {at(0, {0x02, 0x00, 0x10}), fill(3, 0x3FF, 0xFF)}},
      {"Single16ByteRecord",
       ":10000000000102030405060708090A0B0C0D0E0F78\r\n:00000001FF\r\n", 1024,
       {at(0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}),
        fill(16, 0x3FF, 0xFF)}},
      {"EndRecordOnly", ":00000001FF", 2048, {fill(0, 0x7FF, 0xFF)}},
  };
}

// GCC 12 at -O3 (the Release build) sees the string concatenations below, once inlined,
// as a copy of more than PTRDIFF_MAX bytes that may overlap itself: a false -Wrestrict of
// std::string's operator+. The strings are small and the copies sound.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
inline std::vector<RefusalCase> refusal_cases() {
  using Kind = FormatError::Kind;
  const std::string end_missing = "the file ends before its end record (type 01)";
  return {
      {"BadDigit", ":03000000020010EB\r\n:0500100075G0AA80FEBE\r\n:00000001FF\r\n",
       Kind::bad_digit, 2, "Line 2: 'G' is not a hex digit"},
      {"ControlCharAsDigit", ":0\t", Kind::bad_digit, 1, "Line 1: 0x09 is not a hex digit"},
      {"LineEndInsideRecord", ":03000000020010EB\r\n:0500\r\n:00000001FF\r\n",
       Kind::bad_digit, 2, "Line 2: 0x0D is not a hex digit"},
      {"NoEndRecord", ":03000000020010EB\r\n:050010007590AA80FEBE\r\n", Kind::no_end_record,
       3, "Line 3: " + end_missing},
      {"EmptyFile", "", Kind::no_end_record, 1, "Line 1: " + end_missing},
      {"BlankLinesOnly", "\r\n \t\n", Kind::no_end_record, 3, "Line 3: " + end_missing},
      {"EndsInsideRecord", ":03000000020010EB\n:0500100075", Kind::no_end_record, 2,
       "Line 2: " + end_missing},
      {"BadChecksum", ":03000000020010EB\r\n:050010007590AA80FEBF\r\n:00000001FF\r\n",
       Kind::bad_checksum, 2, "Line 2: checksum BF found, BE expected"},
      {"BadChecksumOfEndRecord", ":03000000020010EB\n:00000001FE\n", Kind::bad_checksum, 2,
       "Line 2: checksum FE found, FF expected"},
      {"WrongStartCharacter", ":03000000020010EB\r\n#050010007590AA80FEBE\r\n:00000001FF\r\n",
       Kind::bad_start, 2, "Line 2: a record starts with ':', not '#'"},
      {"BlankBeforeStartChar", "\n :00000001FF\n", Kind::bad_start, 2,
       "Line 2: a record starts with ':', not ' '"},
      {"JunkAfterChecksum", ":03000000020010EB;comment\r\n:00000001FF\r\n",
       Kind::trailing_text, 1, "Line 1: ';' after the checksum; only blanks and tabs may follow it"},
      {"TwoRecordsOnOneLine", ":03000000020010EB:00000001FF\r\n", Kind::trailing_text, 1,
       "Line 1: ':' after the checksum; only blanks and tabs may follow it"},
      {"LongLineOfZeros", ":" + std::string(100000, '0') + "\n:00000001FF\n",
       Kind::trailing_text, 1, "Line 1: '0' after the checksum; only blanks and tabs may follow it"},
      {"EndRecordWithData", ":03000000020010EB\r\n:02001001AABB88\r\n", Kind::malformed, 2,
       "Line 2: an end record (type 01) has no data, this one has 2 bytes"},
      {"NonZeroType04", ":020000040001F9\r\n" + worked_text("\r\n"), Kind::malformed, 1,
       "Line 1: type 04 record moves the addresses beyond 64 KB"},
      {"NonZeroType02", ":03000000020010EB\r\n:020000021000EC\r\n:00000001FF\r\n",
       Kind::malformed, 2, "Line 2: type 02 record moves the addresses beyond 64 KB"},
      {"Type06", ":03000000020010EB\n\n:00000006FA\n:00000001FF\n", Kind::malformed, 3,
       "Line 3: record type 06 is not Intel HEX"},
      {"ConflictingOverlap", overlap_text(0xEE), Kind::conflict, 2,
       "Line 2: address 0004H was given the value 05 on line 1"},
      // A later record that starts lower, after blank lines: its own line is named.
      {"ConflictFromLowerStart",
       ":02001000AABB89\r\n\r\n:03000F0011AABB78\r\n:03000F001133BBEF\r\n:00000001FF\r\n",
       Kind::conflict, 4, "Line 4: address 0010H was given the value AA on line 1"},
      // Beyond the 4 KB image nothing is stored, yet the file still contradicts itself.
      {"ConflictAboveTheImage", ":01F0000011FE\n:01F0000022ED\n:00000001FF\n",
       Kind::conflict, 2, "Line 2: address F000H was given the value 11 on line 1"},
  };
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace velnor::image::cases
