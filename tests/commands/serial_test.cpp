// A production run's serial numbers in their four encodings, and where they stop fitting.
#include "commands/cli/serial.h"
#include "commands/production/serial_source.h"

#include <gtest/gtest.h>

#include <vector>

namespace velnor::commands {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(SerialField, EncodesEachFormatAndRefusesWhatDoesNotFit) {
  const struct {
    SerialFormat format;
    int bytes;
    std::uint64_t number;
    std::optional<Bytes> encoded;
  } cases[] = {
      {SerialFormat::le, 4, 0x01020304, Bytes{0x04, 0x03, 0x02, 0x01}},
      {SerialFormat::be, 4, 0x01020304, Bytes{0x01, 0x02, 0x03, 0x04}},
      {SerialFormat::bcd, 3, 12345, Bytes{0x01, 0x23, 0x45}},
      {SerialFormat::ascii, 6, 1007, Bytes{'0', '0', '1', '0', '0', '7'}},
      {SerialFormat::le, 1, 255, Bytes{0xFF}},
      {SerialFormat::le, 1, 256, std::nullopt},
      {SerialFormat::be, 8, UINT64_MAX, Bytes(8, 0xFF)},
      {SerialFormat::bcd, 2, 9999, Bytes{0x99, 0x99}},
      {SerialFormat::bcd, 2, 10000, std::nullopt},
      {SerialFormat::ascii, 3, 1000, std::nullopt},
  };
  for (const auto& c : cases) {
    SerialField field;
    field.format = c.format;
    field.bytes = c.bytes;
    SCOPED_TRACE(field.text() + " " + std::to_string(c.number));
    EXPECT_EQ(field.encode(c.number), c.encoded);
  }
}

TEST(SerialField, SpecGivesAddressStartAndStep) {
  SerialField field;
  EXPECT_EQ(parse_serial_spec("0xFFC:1000", field), "");
  EXPECT_EQ(field.address, 0xFFCu);
  EXPECT_EQ(field.start, 1000u);
  EXPECT_EQ(field.step, 1u);
  EXPECT_EQ(field.text(), "0FFCH:4:le");
  EXPECT_EQ(parse_serial_spec("16:0x10:5", field), "");
  EXPECT_EQ(field.address, 16u);
  EXPECT_EQ(field.start, 16u);
  EXPECT_EQ(field.step, 5u);
  for (const char* refused :
       {"0xFFC", "1:2:3:4", "1:-2", "1:2:0", "x:1", "1:18446744073709551616"}) {
    SCOPED_TRACE(refused);
    EXPECT_NE(parse_serial_spec(refused, field), "");
  }
}

// A list's or a generator's bytes: pairs of hex digits, with one separator at most
// between two of them.
TEST(SerialBytes, HexPairsWithOrWithoutSeparators) {
  const struct {
    const char* text;
    std::optional<Bytes> bytes;
  } cases[] = {
      {"0A0b0C", Bytes{0x0A, 0x0B, 0x0C}},   {"00:1A:2B", Bytes{0x00, 0x1A, 0x2B}},
      {"00-1a 2B", Bytes{0x00, 0x1A, 0x2B}}, {"0A0", std::nullopt},
      {":0A", std::nullopt},                 {"0A:", std::nullopt},
      {"0A::0B", std::nullopt},              {"0G", std::nullopt},
      {"", std::nullopt},                    {"0x0A", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_hex_bytes(c.text), c.bytes);
  }
  EXPECT_EQ(bytes_text({0x00, 0x1A, 0xFF}), "00:1A:FF");
}

}  // namespace
}  // namespace velnor::commands
