/*
 * Two functions build tables of short file texts, each with the outcome a reader must give:
 * load_cases pairs a text with the bytes expected at their addresses, refusal_cases with the
 * error's kind, line and full message. The texts are joined from hex_record and srec_record, which
 * spare the cases a checksum worked out by hand, and from records written out literally. Each call
 * builds its table anew, so the caller owns the result. A case's name also serves as a test name,
 * so it must be unique in its table and made of letters and digits.
 */
#pragma once
// Files of every format with the bytes they give or the refusal they meet, shared by the
// image file tests and by the fuzz target's seed corpus.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "image/file_image.h"
#include "tests/image/hex_cases.h"
#include "tests/support/hex_record.h"

namespace velnor::image::file_cases {

using Bytes = std::vector<std::uint8_t>;
using Kind = FormatError::Kind;
using test_support::hex_record;
using test_support::srec_record;

inline std::string lines(std::initializer_list<std::string> records) {
  std::string text;
  for (const std::string& record : records) text += record + "\n";
  return text;
}

// Count 00, address 0000, type 01: the bytes add up to 01, and the checksum FF brings the sum to
// 100H, whose low byte is 0.
inline const std::string hex_end = ":00000001FF";
// The arguments are the type digit, the address and the number of address bytes. This gives
// S9030000FC: the count 03 covers two address bytes and the checksum, and FC is the complement of
// 03.
inline const std::string s9 = srec_record(9, 0, 2);

// The runs in `given` must not overlap: the load test adds up their lengths to get the number of
// bytes it expects.
struct LoadCase {
  const char* name;
  std::string text;
  // Empty leaves the choice to the content; a value overrides it, so the same end record loads as
  // HEX without data or as eleven binary bytes.
  std::optional<FileFormat> forced;
  FileFormat format;
  std::map<std::size_t, Bytes> given;  // every byte not named here must not be given
};

// Iterators do not convert to byte values, so the braces pick the range constructor: one byte for
// each character, NULs included.
inline Bytes bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

inline std::vector<LoadCase> load_cases() {
  const Bytes header = bytes_of("prog");
  const Bytes b1 = {0x11, 0x22, 0x33}, b2 = {0xAB, 0xCD};
  // The data has letters among its digits, so that case matters: S1050100ABCD81 becomes
  // S1050100abcd81. tolower is defined for unsigned char values, hence the inner cast.
  std::string lower = srec_record(1, 0x0100, 2, b2);
  for (std::size_t i = 1; i < lower.size(); ++i)  // digits only: 'S' stays a capital
    lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[i])));
  // Some cases sit right at a limit. In SrecHeaderDataCountEnd the S5 count is 2 because the
  // header is not a data record, and the word after S9 is let pass since it is no record. In
  // SrecWideAddressAndEnds two bytes from FFFE fill the last two addresses. Binary64k is the
  // longest file that loads. BinaryLeadingBlanks shows that blanks skipped in the search for a
  // format mark are still data once the file is taken as binary.
  return {
      {"HexGivesOnlyItsRecords", cases::worked_text("\r\n"), {}, FileFormat::hex,
       {{0x00, {0x02, 0x00, 0x10}}, {0x08, {0xFE, 0x00}}, {0x10, {0x75, 0x90, 0xAA, 0x80, 0xFE}}}},
      // Type 04 of 0 as srec_cat writes it, type 02 moving the data to 0x1000, start
      // addresses of types 03 and 05 ignored.
      {"HexExtendedAddresses",
       lines({":020000040000FA", ":0400000300001234B3", ":020000020100FB",
              hex_record(0x0000, b1), ":0400000500000123D3", hex_end}),
       {}, FileFormat::hex, {{0x1000, b1}}},
      {"HexSameValueTwice", cases::overlap_text(0x05), {}, FileFormat::hex,
       {{0, cases::overlap_bytes()}}},
      {"HexForced", hex_end, FileFormat::hex, FileFormat::hex, {}},
      {"SrecHeaderDataCountEnd",
       "\r\n" + srec_record(0, 0, 2, header) + "\r\n" + srec_record(1, 0x0000, 2, b1) +
           "\r\n \t\r\n" + lower + "\r\n" + srec_record(5, 2, 2) + "\r\n" + s9 + "\r\nrest",
       {}, FileFormat::srec, {{0x0000, b1}, {0x0100, b2}}},
      {"SrecWideAddressAndEnds",
       lines({srec_record(2, 0x001000, 3, b1), srec_record(3, 0x0000FFFE, 4, b2),
              srec_record(6, 2, 3), srec_record(7, 0x00000000, 4)}),
       FileFormat::srec, FileFormat::srec, {{0x1000, b1}, {0xFFFE, b2}}},
      {"SrecS8End", lines({srec_record(1, 0x0010, 2, b2), srec_record(8, 0x000010, 3)}), {},
       FileFormat::srec, {{0x0010, b2}}},
      // srec_cat ends a file without a start address at its count.
      {"SrecEndingWithItsCount", lines({srec_record(1, 0x0000, 2, b1), srec_record(5, 1, 2)}),
       {}, FileFormat::srec, {{0x0000, b1}}},
      // Blank lines and a DOS end-of-file mark after the end are no records.
      {"HexEndOfFileMarkAfterTheEnd", lines({hex_record(0x0000, b1), hex_end, "", "\x1A"}), {},
       FileFormat::hex, {{0x0000, b1}}},
      {"BinaryFromZero", std::string("\x02\x00\x10", 3), {}, FileFormat::bin,
       {{0, {0x02, 0x00, 0x10}}}},
      {"BinaryLeadingBlanks", "\r\n \x02", {}, FileFormat::bin,
       {{0, {'\r', '\n', ' ', 0x02}}}},
      {"BinaryEmpty", "", {}, FileFormat::bin, {}},
      {"BinaryForcedOnHexText", hex_end, FileFormat::bin, FileFormat::bin,
       {{0, bytes_of(hex_end)}}},
      {"Binary64k", std::string(address_space, '\x5A'), {}, FileFormat::bin,
       {{0, Bytes(address_space, 0x5A)}}},
  };
}

struct RefusalCase {
  const char* name;
  std::string text;
  std::optional<FileFormat> forced;
  Kind kind;
  // Counted from 1, blank lines included; 0 where the refusal concerns the whole file, and the
  // message then has no line prefix.
  std::size_t line;
  std::string message;  // what() in full
};

// A text may break several rules, and the case then fixes which one is reported: SrecCountTooSmall
// has no end record either, yet it is refused for its count.
inline std::vector<RefusalCase> refusal_cases() {
  const Bytes one = {0x11}, two = {0x22, 0x33};
  // Comes out as S104000011EA: 04 + 11 is 15, whose complement is EA. SrecBadChecksum spells out
  // the same record with 7A in its place.
  const std::string s1 = srec_record(1, 0x0000, 2, one);
  const std::string no_srec_end = "the file ends before its end record (S7, S8 or S9)";
  return {
      {"HexConflict", cases::overlap_text(0xEE), {}, Kind::conflict, 2,
       "Line 2: address 0004H was given the value 05 on line 1"},
      {"HexRecordPastFFFF", lines({hex_record(0xFFFF, two), hex_end}), {}, Kind::beyond_64k, 1,
       "Line 1: data at address 10000H lies beyond 64 KB"},
      {"HexLinearBeyond64k", lines({":020000040001F9", hex_record(0x0010, one), hex_end}),
       {}, Kind::beyond_64k, 2, "Line 2: data at address 10010H lies beyond 64 KB"},
      {"HexSegmentBeyond64k", lines({":020000020F00ED", hex_record(0x1234, one), hex_end}), {},
       Kind::beyond_64k, 2, "Line 2: data at address 10234H lies beyond 64 KB"},
      {"HexType04OfOneByte", lines({":0100000400FB", hex_end}), {}, Kind::malformed, 1,
       "Line 1: a type 04 record gives its address in 2 bytes, this one has 1"},
      {"HexRecordRules", lines({":03000000020010EC", hex_end}), {}, Kind::bad_checksum, 1,
       "Line 1: checksum EC found, EB expected"},
      {"HexType06", lines({":00000006FA", hex_end}), {}, Kind::malformed, 1,
       "Line 1: record type 06 is not Intel HEX"},
      {"HexNoEndRecord", lines({":03000000020010EB"}), {}, Kind::no_end_record, 2,
       "Line 2: the file ends before its end record (type 01)"},
      {"SrecBadChecksum", "S1040000117A\n" + s9, {}, Kind::bad_checksum, 1,
       "Line 1: checksum 7A found, EA expected"},
      {"SrecBadDigit", "S10400001G\n", {}, Kind::bad_digit, 1, "Line 1: 'G' is not a hex digit"},
      {"SrecS4", lines({s1, "S4030000FC", s9}), {}, Kind::malformed, 2,
       "Line 2: S4 is not an S-record type"},
      // cat boot.hex app.hex: the second file's data after the first's end record.
      {"HexRecordsAfterTheEnd",
       lines({hex_record(0x0000, one), hex_end, "", hex_record(0x0100, two), hex_end}), {},
       Kind::after_end, 4,
       "Line 4: records after the end record at line 2: join the files' data before the end "
       "record"},
      {"SrecRecordsAfterTheEnd", lines({s1, s9, " ", srec_record(0, 0, 2, two), s1, s9}), {},
       Kind::after_end, 4,
       "Line 4: records after the end record at line 2: join the files' data before the end "
       "record"},
      {"SrecCountTooSmall", lines({"S1020000"}), {}, Kind::malformed, 1,
       "Line 1: count 02 is too small for an S1 record, whose address and checksum take 3 bytes"},
      {"SrecCountDiffers", lines({s1, srec_record(5, 2, 2), s9}), {}, Kind::bad_count, 2,
       "Line 2: the count record gives 2 data records, 1 comes before it"},
      {"SrecCountWithData", lines({s1, srec_record(5, 1, 2, one), s9}), {}, Kind::malformed, 2,
       "Line 2: an S5 record holds only its count, this one has 1 data byte"},
      {"SrecEndWithData", lines({s1, srec_record(9, 0, 2, two)}), {}, Kind::malformed, 2,
       "Line 2: an S9 record holds only its start address, this one has 2 data bytes"},
      {"SrecS2Beyond64k", lines({srec_record(2, 0x010000, 3, one), s9}), {}, Kind::beyond_64k, 1,
       "Line 1: data at address 10000H lies beyond 64 KB"},
      {"SrecS1PastFFFF", lines({srec_record(1, 0xFFFF, 2, two), s9}), {}, Kind::beyond_64k, 1,
       "Line 1: data at address 10000H lies beyond 64 KB"},
      {"SrecStartBeyond64k", lines({s1, srec_record(7, 0x00100000, 4)}), {}, Kind::beyond_64k, 2,
       "Line 2: start address 100000H lies beyond 64 KB"},
      {"SrecConflict", lines({s1, srec_record(1, 0x0000, 2, two), s9}), {}, Kind::conflict, 2,
       "Line 2: address 0000H was given the value 11 on line 1"},
      {"SrecNoEnd", lines({s1}), {}, Kind::no_end_record, 2, "Line 2: " + no_srec_end},
      {"SrecCountNotLast", lines({s1, srec_record(5, 1, 2), s1}), {}, Kind::no_end_record, 4,
       "Line 4: " + no_srec_end},
      {"SrecCutInsideARecord", "S1050000AA", {}, Kind::no_end_record, 1, "Line 1: " + no_srec_end},
      {"SrecLineOfOtherFormat", lines({s1, hex_end}), {}, Kind::bad_start, 2,
       "Line 2: a record starts with 'S', not ':'"},
      {"SrecTypeNotADigit", "SX0300", FileFormat::srec, Kind::bad_start, 1,
       "Line 1: an S-record starts with 'S' and its type digit, not 'S' and 'X'"},
      {"SrecTrailingText", s1 + " x\n" + s9, {}, Kind::trailing_text, 1,
       "Line 1: 'x' after the checksum; only blanks and tabs may follow it"},
      {"BinaryLongerThan64k", std::string(address_space + 1, '\0'), {}, Kind::too_large, 0,
       "the file is longer than 64 KB, the most an image holds"},
      {"ForcedHexOfSrec", lines({s1, s9}), FileFormat::hex, Kind::wrong_format, 1,
       "Line 1: not an Intel HEX file: it starts with 'S1', as an S-record does"},
      {"ForcedHexOfBinary", std::string("\x02\x00\x10", 3), FileFormat::hex, Kind::wrong_format, 1,
       "Line 1: not an Intel HEX file: it starts with 0x02, not ':'"},
      {"ForcedSrecOfHex", "\n\r\n" + hex_end, FileFormat::srec, Kind::wrong_format, 3,
       "Line 3: not an S-record file: it starts with ':', as Intel HEX does"},
      {"ForcedSrecOfBinary", "\r\r\x7F", FileFormat::srec, Kind::wrong_format, 3,
       "Line 3: not an S-record file: it starts with 0x7F, not 'S'"},
      {"ForcedHexOfEmptyFile", "", FileFormat::hex, Kind::no_end_record, 1,
       "Line 1: the file ends before its end record (type 01)"},
  };
}

}  // namespace velnor::image::file_cases
