// The parallel port, the 8255 and the chip, driven by single port accesses.
#include <gtest/gtest.h>

#include "sim/wiring.h"
#include "tests/sim/sim_fixture.h"

namespace velnor::sim::testing {
namespace {

using namespace velnor::driver;

// LPT1 at the usual PC addresses: data at the base, control at base + 2, the ECR at base + 0x402.
constexpr std::uint16_t DATA = 0x378;
constexpr std::uint16_t CONTROL = 0x37A;
constexpr std::uint16_t ECR = 0x77A;

using Model = SimFixture;

TEST_F(Model, DirectionBitWorksOnlyOnceTheEcrLeavesSpp) {
  make();
  board->outb(DATA, 0x5A);
  // SPP ignores the direction bit (0x20), so the port still drives against the 8255 while /RD is
  // low. That is the first contention counted below; the 0x02 makes the second.
  board->outb(CONTROL, 0x22);  // port C, lines in, /RD
  EXPECT_EQ(board->inb(DATA), 0x5A) << "SPP: a read gives the latch";
  board->outb(ECR, 0x30);
  // The mode is in the top three bits: 0x30 & 0xE0 is 0x20, byte mode.
  EXPECT_EQ(board->inb(ECR) & 0xE0, 0x20);
  // The 8255 is still in its reset mode (all inputs): port C shows RDY/BSY.
  EXPECT_EQ(board->inb(DATA), 0x01);
  board->outb(CONTROL, 0x02);  // lines out again while /RD is low
  EXPECT_EQ(board->inb(DATA), 0x5A);
  EXPECT_EQ(board->fault_count(FaultKind::contention), 2u) << fault_list();
}

TEST_F(Model, WriteIsLatchedOnTheRisingEdgeOfWr) {
  make();
  board->outb(ECR, 0x30);
  // Control bits 2 and 3 select the 8255 register: 0x04 its control register, 0x0C port B. Bit 0
  // is inverted on the pin, so 0x05 pulls /WR low and 0x04 lets it rise.
  board->outb(CONTROL, 0x04);
  board->outb(DATA, PPI_MODE_READ);
  board->outb(CONTROL, 0x05);
  board->outb(CONTROL, 0x04);
  ASSERT_EQ(board->ppi().mode(), PPI_MODE_READ);

  board->outb(DATA, 0x42);
  board->outb(CONTROL, 0x0C);
  board->outb(CONTROL, 0x0D);
  board->outb(DATA, 0x72);  // changes while /WR is low: the rising edge decides
  EXPECT_EQ(board->ppi().latch(Ppi::PORT_B), 0x00);
  board->outb(CONTROL, 0x0C);
  EXPECT_EQ(board->ppi().latch(Ppi::PORT_B), 0x72);
}

TEST_F(Model, ModeWordClearsLatchesAndBitWordsSetPortCBits) {
  start();
  ASSERT_EQ(board->ppi().latch(Ppi::PORT_B), CTRL_READ_SIGNATURE);
  driver->sendport(Port8255::port_a, 0x55);
  driver->sendport(Port8255::control, PPI_MODE_WRITE);
  EXPECT_EQ(board->ppi().latch(Ppi::PORT_A), 0x00);
  EXPECT_EQ(board->ppi().latch(Ppi::PORT_B), 0x00);
  // With bit 7 clear, bits 3 to 1 number a port C bit and bit 0 is its new value: 0x07 is 3 * 2 +
  // 1, so PC3 goes high.
  driver->sendport(Port8255::control, 0x07);  // set PC3
  driver->sendport(Port8255::control, 0x01);  // set PC0
  driver->sendport(Port8255::control, 0x06);  // reset PC3
  EXPECT_EQ(board->ppi().latch(Ppi::PORT_C), 0x01);
  // The mode word left port B at 0x00, which puts 12 V on RST; this restores the word start() left
  // there.
  driver->sendport(Port8255::port_b, CTRL_READ_SIGNATURE);
}

TEST_F(Model, ControlWordsSelectTheDataSheetModes) {
  struct Case {
    std::uint8_t word;
    RstLevel rst;
    ChipMode mode;
  };
  const Case cases[] = {
      {CTRL_RESET, RstLevel::low, ChipMode::none},
      {CTRL_READ_SIGNATURE, RstLevel::high, ChipMode::read_signature},
      {CTRL_READ_CODE, RstLevel::high, ChipMode::read_code},
      {CTRL_WRITE_SETUP, RstLevel::low, ChipMode::none},
      {CTRL_WRITE_CODE, RstLevel::vpp, ChipMode::write_code},
      {CTRL_CHIP_ERASE, RstLevel::vpp, ChipMode::chip_erase},
      {CTRL_LOCK_BIT1, RstLevel::vpp, ChipMode::lock_bit1},
      {CTRL_LOCK_BIT2, RstLevel::vpp, ChipMode::lock_bit2},
      {CTRL_RELEASE, RstLevel::low, ChipMode::none},
      {0x00, RstLevel::vpp, ChipMode::none},  // what a mode word leaves on port B
      {0x32, RstLevel::vpp, ChipMode::none},  // read-code pins at 12 V
  };
  for (const auto& c : cases) {
    const auto pins = pins_from_port_b(c.word);
    EXPECT_EQ(pins.rst, c.rst) << std::hex << int{c.word};
    EXPECT_EQ(chip_mode(pins), c.mode) << std::hex << int{c.word};
    EXPECT_TRUE(pins.prog || c.word == CTRL_RELEASE || c.word == 0x00);
    EXPECT_FALSE(pins.xtal1);
  }
}

TEST_F(Model, CounterResetsOnlyOnRisingOutOfLowAndWraps) {
  start("chip=1051");
  EXPECT_EQ(board->chip().address(), 0u);
  for (int i = 0; i < 3; ++i) driver->increment();
  driver->set_control(CTRL_LOCK_BIT1);  // logic high to 12 V
  driver->set_control(CTRL_READ_CODE);  // and back
  EXPECT_EQ(board->chip().address(), 3u);
  driver->set_control(CTRL_RESET);
  // RST leaves low here, so the counter clears although the target is 12 V; moves between logic
  // high and 12 V kept it at 3.
  driver->set_control(CTRL_LOCK_BIT1);  // low straight to 12 V
  EXPECT_EQ(board->chip().address(), 0u);
  driver->set_control(CTRL_READ_CODE);
  // A 1051 has 1024 addresses, so 1025 steps from 0 wrap once and end at 1.
  for (int i = 0; i < 1025; ++i) driver->increment();
  EXPECT_EQ(board->chip().address(), 1u);
}

TEST_F(Model, ByteWriteKeepsRdyBsyLowAndPollsP17) {
  start();
  driver->sendport(Port8255::control, PPI_MODE_WRITE);
  // RST must be low before the 12 V step, so that its rise puts the address counter at 0.
  driver->sendport(Port8255::port_b, CTRL_WRITE_SETUP);
  driver->set_control(CTRL_WRITE_CODE);
  clock().delay(1);  // the data sheet's 12 V setup before the pulse
  driver->sendport(Port8255::port_a, 0x12);
  driver->sendport(Port8255::port_b, 0x38);
  clock().delay(1);
  driver->sendport(Port8255::port_b, CTRL_WRITE_CODE);
  const auto end_of_pulse = board->board_time();
  EXPECT_FALSE(board->chip().rdy_bsy(end_of_pulse));
  clock().delay_for(data_sheet::vpp_hold);

  // Straight into read code mode (12 V to logic high keeps the counter).
  driver->set_control(CTRL_READ_CODE);
  driver->sendport(Port8255::control, PPI_MODE_READ);
  // The mode word zeroed port B again, so the read code word has to be sent a second time.
  driver->sendport(Port8255::port_b, CTRL_READ_CODE);
  EXPECT_EQ(driver->getport(Port8255::port_a), 0x92) << "P1.7 is the complement while busy";
  EXPECT_EQ(driver->getport(Port8255::port_c) & 0x01, 1) << "ready after 1.2 ms";
  EXPECT_EQ(driver->getport(Port8255::port_a), 0x12);
  const auto write_time = board->chip().write_time();
  EXPECT_EQ(write_time, data_sheet::typical_write);
  // The cycle runs from the rise of /PROG, and its end is inclusive: ready at exactly write_time,
  // still busy one nanosecond earlier.
  EXPECT_TRUE(board->chip().rdy_bsy(end_of_pulse + write_time));
  EXPECT_FALSE(board->chip().rdy_bsy(end_of_pulse + write_time - std::chrono::nanoseconds(1)));
  EXPECT_TRUE(board->faults().empty()) << fault_list();
}

TEST_F(Model, EachAccessTakesOneMicrosecondOfBoardTime) {
  make();
  const auto before = board->board_time();
  board->outb(ECR, 0x30);
  // A 16-bit write counts as one access, so the total is 2 ms + 3 us.
  board->outw(DATA, 0x00FF);
  board->inb(DATA);
  clock().delay(2);
  EXPECT_EQ(board->board_time() - before,
            std::chrono::milliseconds(2) + 3 * access_time);
}

}  // namespace
}  // namespace velnor::sim::testing
