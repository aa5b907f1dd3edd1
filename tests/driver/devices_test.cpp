// The device table and the control and mode words checked against the chips' data
// sheets and the board's port-B wiring, so a mistyped constant cannot pass unnoticed.
#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "driver/devices.h"
#include "driver/driver.h"

namespace velnor::driver {
namespace {

// The rows repeat the expected values independently of the table, and their order matters because
// they are compared by index. Lookups must return the address of the table's own entry, not of an
// equal copy.
TEST(DeviceTable, HoldsTheThreeChipsAndFindsThemByEveryKey) {
  struct Row {
    std::string_view chip;
    char digit;
    std::string_view name;
    int size;
    std::uint8_t sig1;
  };
  const Row rows[] = {{"AT89C1051", '1', "1051", 1024, 0x11},
                      {"AT89C2051", '2', "2051", 2048, 0x21},
                      {"AT89C4051", '4', "4051", 4096, 0x41}};
  ASSERT_EQ(device_table.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Device& d = device_table[i];
    SCOPED_TRACE(rows[i].chip);
    EXPECT_EQ(d.chip, rows[i].chip);
    EXPECT_EQ(d.digit, rows[i].digit);
    EXPECT_EQ(d.name, rows[i].name);
    EXPECT_EQ(d.size, rows[i].size);
    EXPECT_EQ(d.signature0, 0x1E);
    EXPECT_EQ(d.signature1, rows[i].sig1);
    EXPECT_EQ(device_by_digit(rows[i].digit), &d);
    EXPECT_EQ(device_by_name(rows[i].name), &d);
    EXPECT_EQ(device_by_signature(0x1E, rows[i].sig1), &d);
  }
  EXPECT_EQ(device_by_digit('3'), nullptr);
  EXPECT_EQ(device_by_digit('\0'), nullptr);
  EXPECT_EQ(device_by_name("8051"), nullptr);
  EXPECT_EQ(device_by_name(""), nullptr);
  EXPECT_EQ(device_by_signature(0x1E, 0x51), nullptr);
  // Both bytes have to match: 0x21 belongs to the 2051, but not with 0x00 in front.
  EXPECT_EQ(device_by_signature(0x00, 0x21), nullptr);
  EXPECT_EQ(device_by_signature(0xFF, 0xFF), nullptr);  // an empty socket reads 0xFF
}

// The three levels of the RST/VPP pin: low, logic high and the programming voltage.
enum class Rst { low, high, vpp };

// Port B: bit 0 XTAL1, bit 1 /PROG, bits 2-5 P3.3 P3.4 P3.5 P3.7, bits 7-6 RST/VPP.
Rst rst_level(std::uint8_t word) {
  // Bit 7 decides first, whatever bit 6 holds: 0xBE and 0xFA differ in bit 6 and both give low.
  // With bit 7 clear, 0x72 has bit 6 set and gives high, and 0x3A has neither and gives vpp.
  if (word & 0x80) return Rst::low;
  if (word & 0x40) return Rst::high;
  return Rst::vpp;
}

TEST(ControlWords, DriveThePinsOfTheirProgrammingModes) {
  // The pin columns run from bit 5 down to bit 1, the order in which they are checked below.
  // READ_CODE is 0x72, 0111 0010 in binary: RST high, then 1, 1, 0, 0 for P3.7, P3.5, P3.4 and
  // P3.3, and 1 for /PROG.
  struct Row {
    const char* name;
    std::uint8_t word;
    Rst rst;
    bool p37, p35, p34, p33, prog_high;
  };
  // The levels of the AT89Cx051 flash programming-modes table.
  const Row rows[] = {
      {"RESET", CTRL_RESET, Rst::low, 1, 1, 1, 1, 1},
      {"READ_SIGNATURE", CTRL_READ_SIGNATURE, Rst::high, 0, 0, 0, 0, 1},
      {"READ_CODE", CTRL_READ_CODE, Rst::high, 1, 1, 0, 0, 1},
      {"WRITE_SETUP", CTRL_WRITE_SETUP, Rst::low, 1, 1, 1, 0, 1},
      {"WRITE_CODE", CTRL_WRITE_CODE, Rst::vpp, 1, 1, 1, 0, 1},
      {"CHIP_ERASE", CTRL_CHIP_ERASE, Rst::vpp, 0, 0, 0, 1, 1},
      {"LOCK_BIT1", CTRL_LOCK_BIT1, Rst::vpp, 1, 1, 1, 1, 1},
      {"LOCK_BIT2", CTRL_LOCK_BIT2, Rst::vpp, 0, 0, 1, 1, 1},
      {"RELEASE", CTRL_RELEASE, Rst::low, 0, 0, 0, 0, 0},
  };
  std::vector<std::uint8_t> rst_low_words;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(rst_level(r.word), r.rst);
    EXPECT_EQ((r.word >> 5) & 1, r.p37);
    EXPECT_EQ((r.word >> 4) & 1, r.p35);
    EXPECT_EQ((r.word >> 3) & 1, r.p34);
    EXPECT_EQ((r.word >> 2) & 1, r.p33);
    EXPECT_EQ((r.word >> 1) & 1, r.prog_high);
    EXPECT_EQ(r.word & 0x01, 0) << "XTAL1 rests low";
    // A clock pulse word is the word plus 1: it must only raise XTAL1.
    EXPECT_EQ(static_cast<std::uint8_t>(r.word + 1), r.word | 0x01);
    if (r.word & 0x80) rst_low_words.push_back(r.word);
  }
  // The exact values, in the order of the rows. The pin checks above do not look at bit 6 when RST
  // is low, so a change there would show here alone.
  EXPECT_EQ(rst_low_words, (std::vector<std::uint8_t>{0xBE, 0xFA, 0x80}));
}

// Subtracting 2 clears bit 1 and nothing else as long as that bit is set; otherwise it would
// borrow from the higher bits and move other pins. For WRITE_CODE, 0x3A - 2 = 0x38 drops /PROG and
// leaves RST/VPP and the P3 pins as they were.
TEST(ControlWords, ProgrammingPulseWordsOnlyDropProg) {
  const std::uint8_t words[] = {CTRL_WRITE_CODE, CTRL_CHIP_ERASE, CTRL_LOCK_BIT1,
                                CTRL_LOCK_BIT2};
  const std::uint8_t pulses[] = {0x38, 0x04, 0x3C, 0x0C};
  for (std::size_t i = 0; i < std::size(words); ++i) {
    const auto pulse = static_cast<std::uint8_t>(words[i] - 2);
    EXPECT_EQ(pulse, pulses[i]);
    EXPECT_EQ(pulse, words[i] & ~0x02);
    EXPECT_EQ(rst_level(pulse), Rst::vpp) << "the pulse stays at the programming voltage";
  }
}

// Both mode words must agree on everything checked here except bit 4, the direction of port A. A
// change of direction then leaves port B driving the control word and the lower half of port C
// reading RDY/BSY.
TEST(ModeWords, SetPortADirectionAndKeepBAndCLower) {
  struct Row {
    std::uint8_t word;
    bool port_a_input;
  };
  for (const Row r : {Row{PPI_MODE_READ, true}, Row{PPI_MODE_WRITE, false}}) {
    SCOPED_TRACE(static_cast<int>(r.word));
    EXPECT_EQ(r.word & 0x80, 0x80) << "mode set";
    // 0x64 covers bits 6 and 5, the mode of group A, and bit 2, the mode of group B.
    EXPECT_EQ(r.word & 0x64, 0) << "groups A and B in mode 0";
    EXPECT_EQ(((r.word >> 4) & 1) == 1, r.port_a_input);
    EXPECT_EQ(r.word & 0x02, 0) << "port B output: the control word";
    EXPECT_EQ(r.word & 0x01, 0x01) << "port C lower input: RDY/BSY";
  }
}

}  // namespace
}  // namespace velnor::driver
