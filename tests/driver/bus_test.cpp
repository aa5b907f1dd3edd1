// The bus to the 8255 at the level of the parallel port's registers.
#include "tests/driver/driver_fixture.h"

namespace velnor::driver::testing {
namespace {

using E = Event;
using enum Port8255;

// The data byte must be on the port before the strobe, which is bit 0 of the control value: 0x0C,
// 0x0D, 0x0C. Comparing the whole log also rules out extra accesses.
TEST_F(DriverTest, SendportWritesDataThenSelectStrobeSelect) {
  driver.sendport(port_b, 0x42);
  EXPECT_EQ(log.events, (std::vector<Event>{{E::outb, BASE, 0x42},
                                            {E::outb, CONTROL, 0x0C},
                                            {E::outb, CONTROL, 0x0D},
                                            {E::outb, CONTROL, 0x0C}}));
}

TEST_F(DriverTest, GetportOpensWithTheWordAndTheReadStrobeOn) {
  // Only register c answers 0xA5, so a read that selected another register would return 0x00.
  io.chip = [](char r) -> std::uint8_t { return r == 'c' ? 0xA5 : 0x00; };
  EXPECT_EQ(driver.getport(port_c), 0xA5);
  // Nothing after the read: the control register stays at 0x22, /RD asserted.
  EXPECT_EQ(log.events, (std::vector<Event>{{E::outw, BASE, 0x00FF},
                                            {E::outb, CONTROL, 0x20},
                                            {E::outb, CONTROL, 0x22},
                                            {E::delay, 0, 1},
                                            {E::inb, BASE, 0xA5}}));
}

// A read select is the write select plus 0x20, as 0x08 and 0x28 for port A.
TEST_F(DriverTest, EachRegisterHasItsSelectValues) {
  struct Row {
    Port8255 reg;
    std::uint8_t write_select, read_select;
  };
  for (const Row r : {Row{port_a, 0x08, 0x28}, Row{port_b, 0x0C, 0x2C},
                      Row{port_c, 0x00, 0x20}, Row{control, 0x04, 0x24}}) {
    SCOPED_TRACE(static_cast<char>(r.reg));
    forget();
    driver.sendport(r.reg, 0x5A);
    driver.getport(r.reg);
    // sendport logs four events, at 0 to 3, and getport five, at 4 to 8; the indices below rely on
    // that and on the log being emptied for each register.
    ASSERT_EQ(log.events.size(), 9u);
    EXPECT_EQ(log.events[1].value, r.write_select);
    EXPECT_EQ(log.events[2].value, r.write_select + 1u);
    EXPECT_EQ(log.events[3].value, r.write_select);
    EXPECT_EQ(log.events[5].value, r.read_select);
    EXPECT_EQ(log.events[6].value, r.read_select + 2u);
  }
}

TEST_F(DriverTest, SetPortModeWritesOnlyTheEcr) {
  driver.set_port_mode();
  EXPECT_EQ(log.events, (std::vector<Event>{{E::outb, ECR, 0x30}}));
}

TEST_F(DriverTest, IncrementPulsesXtal1AndKeepsTheWord) {
  driver.set_control(CTRL_READ_CODE);
  // Drops the write made by set_control, leaving only the pulse in the log.
  forget();
  driver.increment();
  // Bit 0 of the stored word 0x72 goes up for one wait and down again; the stored word itself must
  // not pick up the raised bit.
  EXPECT_EQ(bus(), (Ops{"b 73", "wait 1", "b 72"}));
  EXPECT_EQ(driver.current_control(), 0x72);
}

// The stored word and the one sent to port B must agree, since increment builds its pulse on the
// stored one.
TEST_F(DriverTest, SetControlStoresTheWordAndWritesPortB) {
  driver.set_control(CTRL_CHIP_ERASE);
  EXPECT_EQ(driver.current_control(), CTRL_CHIP_ERASE);
  EXPECT_EQ(bus(), (Ops{"b 06"}));
}

}  // namespace
}  // namespace velnor::driver::testing
