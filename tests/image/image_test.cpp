/*
 * Loads HEX texts from the shared case tables and compares the resulting image byte for byte. A
 * table-driven load starts from an image holding one known value, and the expected bytes are built
 * over that same value, so a stray write shows up as well as a wrong one. Refused texts must raise
 * an error with the right kind, line and full message, and leave the image as it was. Separate
 * tests cover the stream position, the warning text, record parsing and clearing.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <sstream>

#include "image/hex.h"
#include "image/image.h"
#include "tests/image/hex_cases.h"

namespace velnor::image {
namespace {

// Differs from the 0x00 and 0xFF of the tables' fill regions, so an address the loader skipped
// cannot pass for a filled one.
constexpr std::uint8_t old_byte = 0xA5;  // what the image held before the load
constexpr std::size_t largest_device = 4096;

// The image of quillet and the full-screen program as a load finds it, over a device.
FileImage old_image() { return FileImage(old_byte); }

HexLoadReport load(FileImage& image, std::istream& input, std::int16_t byte_count) {
  // A negative count would turn into a huge size in this cast, so cases must give a positive one.
  return hex_to_bin(image, input, {static_cast<std::size_t>(byte_count), largest_device});
}

std::vector<std::uint8_t> data_of(const FileImage& image) { return image.device_bytes(address_space); }

// The byte each address must hold: the table's regions, and the old contents elsewhere.
std::vector<std::uint8_t> expected_data(const std::vector<cases::Region>& regions) {
  std::vector<std::uint8_t> expected(address_space, old_byte);
  for (const cases::Region& region : regions) {
    // A `to` of 0 marks a literal byte list; a fill therefore cannot end at address 0. The checked
    // at() throws if a region leaves the address space.
    if (region.to != 0) {
      for (std::size_t i = region.from; i <= region.to; ++i) expected.at(i) = region.bytes[0];
    } else {
      for (std::size_t i = 0; i < region.bytes.size(); ++i)
        expected.at(region.from + i) = region.bytes[i];
    }
  }
  return expected;
}

// Stops at the first difference to keep the output short. The failure is not fatal, so the caller
// still goes on to check its counts.
void expect_same_data(const std::vector<std::uint8_t>& actual,
                      const std::vector<std::uint8_t>& expected) {
  for (std::size_t i = 0; i < address_space; ++i) {
    if (actual[i] != expected[i]) {
      ADD_FAILURE() << "first difference at 0x" << std::hex << i << ": 0x"
                    << unsigned{actual[i]} << ", expected 0x" << unsigned{expected[i]};
      return;
    }
  }
}

}  // namespace

namespace cases {
// GoogleTest finds these by argument-dependent lookup, so they must stand in the namespace of the
// case types, outside the unnamed one.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
}  // namespace cases

namespace {

class HexLoad : public testing::TestWithParam<cases::LoadCase> {};

TEST_P(HexLoad, GivesTheImage) {
  const cases::LoadCase& c = GetParam();
  FileImage image = old_image();
  std::istringstream input(c.text);
  const HexLoadReport report = load(image, input, c.byte_count);
  expect_same_data(data_of(image), expected_data(c.image));
  // For example, with a 4096-byte device, four bytes from 0x0FFE store two and count two as
  // dropped at the device end; a record of three at 0x2000 counts as dropped beyond the buffer.
  EXPECT_EQ(report.dropped_beyond_buffer, c.dropped_beyond_buffer);
  EXPECT_EQ(report.stored_beyond_device, c.stored_beyond_device);
  EXPECT_EQ(report.dropped_at_device_end, c.dropped_at_device_end);
  EXPECT_EQ(report.wrapped_past_ffff, c.wrapped_past_ffff);
}

INSTANTIATE_TEST_SUITE_P(Table, HexLoad, testing::ValuesIn(cases::load_cases()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

class HexRefusal : public testing::TestWithParam<cases::RefusalCase> {};

TEST_P(HexRefusal, SaysWhatAndWhere) {
  const cases::RefusalCase& c = GetParam();
  FileImage image = old_image();
  // Makes address 0 differ from the rest, so refilling the image with its old value before
  // refusing would also be noticed.
  image.set(0, 0x12);
  const auto before = data_of(image);
  std::istringstream input(c.text);
  try {
    load(image, input, 1024);
    // FAIL returns from the test, so the image comparison below runs only after a refusal.
    FAIL() << "load accepted";
  } catch (const FormatError& refusal) {
    EXPECT_EQ(refusal.kind(), c.kind);
    EXPECT_EQ(refusal.line(), c.line);
    EXPECT_EQ(refusal.what(), c.message);
  }
  EXPECT_EQ(data_of(image), before);
}

INSTANTIATE_TEST_SUITE_P(Table, HexRefusal, testing::ValuesIn(cases::refusal_cases()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(HexLoad, StreamStandsAfterTheEndRecordsLineEnd) {
  FileImage image;
  std::istringstream input(":00000001FF\r\n\r\nrest");
  load(image, input, 2048);
  // Stream buffer iterators skip no whitespace, so the line break left unread stays visible.
  std::string rest(std::istreambuf_iterator<char>(input), {});
  EXPECT_EQ(rest, "\r\nrest");
}

TEST(HexLoad, LargerDeviceAfterward4kLoadNeedsNoReload) {
  FileImage image = old_image();
  std::istringstream input(cases::full_4k_text());
  load(image, input, 2048);
  // The 4096-byte device's bytes are the whole file.
  EXPECT_EQ(image.device_bytes(4096), cases::full_4k_bytes());
}

TEST(HexLoadReportTotal, CountsEveryByteAtOrAboveTheDevice) {
  // 3 + 5 + 7 = 15; the count of wrapped bytes is left out of the braces and stays zero.
  const HexLoadReport report{3, 5, 7};
  EXPECT_EQ(report.beyond_device(), 15u);
}

TEST(HexLoadWarning, NamesEachKindOfMisplacedByteInOneLine) {
  struct Case {
    HexLoadReport report;
    const char* warning;
  };
  // Each clause picks singular or plural from its own count, and "; " joins them when both apply.
  // The first clause adds up three counts: 1 + 2 + 3 gives 6.
  const Case cases[] = {
      {{}, ""},
      {{1, 2, 3, 0}, "Warning: 6 data bytes lie at or above 1024, the size of the AT89C1051: "
                     "they are not programmed"},
      {{0, 0, 0, 8}, "Warning: 8 data bytes run past address FFFF and were stored from 0000 on"},
      {{8, 0, 0, 8}, "Warning: 8 data bytes lie at or above 1024, the size of the AT89C1051: "
                     "they are not programmed; 8 data bytes run past address FFFF and were "
                     "stored from 0000 on"},
      {{1, 0, 0, 1}, "Warning: 1 data byte lies at or above 1024, the size of the AT89C1051: "
                     "they are not programmed; 1 data byte runs past address FFFF and was "
                     "stored from 0000 on"},
  };
  for (const Case& c : cases) EXPECT_EQ(load_warning(c.report, 1024, "AT89C1051"), c.warning);
}

TEST(HexRecordReader, ReadsFieldsAndCountsLines) {
  // The first record's bytes before the checksum add up to 0x287; negating the low byte 0x87 gives
  // 0x79.
  std::istringstream input(":02ABCD00fe0F79\r\n\n\r:00000001FF");
  HexReader reader(input);
  const HexRecord first = reader.read_record();
  EXPECT_EQ(first.nu, 2);
  EXPECT_EQ(first.address, 0xABCD);
  EXPECT_EQ(first.type, 0);
  EXPECT_EQ(first.bytes[0], 0xFE);
  EXPECT_EQ(first.bytes[1], 0x0F);
  EXPECT_EQ(first.checksum, 0x79);
  EXPECT_EQ(first.line, 1u);
  const HexRecord second = reader.read_record();
  EXPECT_EQ(second.type, RECORD_END);
  EXPECT_EQ(second.line, 4u);  // CR LF, LF, CR: three line breaks
}

TEST(ClearData, FillsTheDeviceOnly) {
  FileImage image = old_image();
  image.clear_data(1024);
  expect_same_data(data_of(image), expected_data({cases::fill(0, 0x3FF, 0xFF)}));
}

}  // namespace
}  // namespace velnor::image
