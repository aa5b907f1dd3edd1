// A production run's serial numbers in their four encodings, and where they stop fitting.
#include "commands/cli/serial.h"
#include "commands/production/serial_source.h"

#include "commands/production/results_log.h"

#include <gtest/gtest.h>

#include <string>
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
  // The spec named neither width nor byte order, so 4 and le show what the field holds without
  // them.
  EXPECT_EQ(field.text(), "0FFCH:4:le");
  EXPECT_EQ(parse_serial_spec("16:0x10:5", field), "");
  EXPECT_EQ(field.address, 16u);
  EXPECT_EQ(field.start, 16u);
  EXPECT_EQ(field.step, 5u);
  // In turn: no start, a fourth part, a negative start, a zero step, an address that is no number,
  // and 2^64, one past the largest 64-bit start.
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

// What a row gives resumption, to compare two readings of it.
std::string seen(const PastRow& row) {
  std::string text = row.whole ? "whole " : "broken ";
  for (const PastRow::Column* c :
       {&row.file_crc32, &row.serial_field, &row.serial_text, &row.serial_source}) {
    text += '[';
    text += c->text;
    text += c->whole ? ']' : ')';
  }
  text += ' ';
  text += row.serial ? std::to_string(*row.serial) : "-";
  return text;
}

// Lines near the rows the writer makes: each row cut at every byte, each byte dropped,
// and each byte's place given one of the characters the formats treat apart.
std::vector<std::string> mutations(const std::string& row) {
  std::vector<std::string> lines{row};
  const std::string specials[] = {",", "\"", "\"\"", "\\", "\\u0041", "\r", " ", "{", "}",
                                  "[", "]", ":", "-", "0", "9", "e", std::string(1, '\0'),
                                  "\x01", "\\n",
                                  // UTF-8 well formed, and each way it is not.
                                  "\xC3\xA9", "\xE0\xA0\x80", "\xED\x9F\xBF", "\xF0\x9F\x98\x80",
                                  "\xF4\x8F\xBF\xBF", "\x80", "\xC0\xAF", "\xC3", "\xE0\x9F\x80",
                                  "\xED\xA0\x80", "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80",
                                  "\xFF"};
  for (std::size_t i = 0; i <= row.size(); ++i) {
    lines.push_back(row.substr(0, i));
    if (i == row.size()) break;
    lines.push_back(row.substr(0, i) + row.substr(i + 1));
    for (const std::string& special : specials) {
      lines.push_back(row.substr(0, i) + special + row.substr(i + 1));
      lines.push_back(row.substr(0, i) + special + row.substr(i));
    }
  }
  return lines;
}

// A resume scans each row for the few columns it needs; whatever a line holds, the scan
// reads it as the whole parse does, ended by a line end or cut short at the file's end.
TEST(LogRows, TheQuickScanReadsEveryLineAsTheWholeParseDoes) {
  const struct {
    bool json_lines;
    std::size_t columns;
    std::vector<std::string> rows;
  } logs[] = {
      {false, log_columns.size(),
       {"2026-05-01T10:00:00Z,1,image.bin,47C53BB8,12345678,AT89C2051,1E 21,1000,07FCH:4:le,"
        "passed,0,1 2,9.5,,list l.txt,3,,,LPT1",
        "2026-05-01T10:00:00Z,2,\"a,\"\"b\"\"\",47C53BB8,,,,\"00:1A\",07FCH:2:le,started,,,,,"
        "\"command ./g \"\"x\"\"\",,j.toml,0BADF11E,",
        ",,,,,,,,,,,,,,,,,,", ""}},
      {false, earlier_log_columns.front(),
       {"2026-05-01T10:00:00Z,1,image.bin,47C53BB8,12345678,AT89C2051,1E 21,1000,07FCH:4:le,"
        "passed,0,,9.5,"}},
      {true, log_columns.size(),
       {R"({"time":"2026-05-01T10:00:00Z","chip":1,"file":"image.bin","file_crc32":"47C53BB8",)"
        R"("chip_crc32":null,"device":"AT89C2051","signature":"1E 21","serial":1000,)"
        R"("serial_field":"07FCH:4:le","result":"passed","differing":0,"lock_bits":[1,2],)"
        R"("seconds":9.5,"fault":null,"serial_source":"list l.txt","serial_line":3})",
        R"( { "serial" : "00:1A" , "serial_source":"command ./g "x" \ \/","lock_bits":[],)"
        R"("seconds":-1.5e3,"chip":-0,"ok":true,"no":false} )",
        R"({"serial":18446744073709551615,"file_crc32":"47C53BB8","serial_field":"07FCH:8:be"})",
        R"({"serial":18446744073709551616,"serial":5,"serial_source":1})",
        R"({"serial":5,"serial":"x","lock_bits":[[1]],"fault":{"a":"serial"}})", "{}", "[1]"}},
  };
  for (const auto& log : logs) {
    RowReader quick(log.json_lines, log.columns);
    RowReader whole(log.json_lines, log.columns);
    for (const std::string& row : log.rows) {
      for (const std::string& line : mutations(row)) {
        for (const bool ended : {true, false}) {
          const std::string by_scan = seen(quick.read(line, ended));
          const std::string by_parse = seen(whole.parse(line, ended));
          ASSERT_EQ(by_scan, by_parse) << (ended ? "ended: " : "cut: ") << line;
        }
      }
    }
  }
}

}  // namespace
}  // namespace velnor::commands
