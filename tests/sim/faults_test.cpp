// Each protocol fault kind, caught once, from a bus sequence that makes it.
#include <gtest/gtest.h>

#include <vector>

#include "platform/trace.h"
#include "tests/sim/sim_fixture.h"

namespace velnor::sim::testing {
namespace {

using namespace velnor::driver;

class Faults : public SimFixture {
 protected:
  void program_pulse(std::uint8_t byte) {
    driver->sendport(Port8255::port_a, byte);
    driver->sendport(Port8255::port_b, static_cast<std::uint8_t>(driver->current_control() - 2));
    clock().delay(1);
    driver->sendport(Port8255::port_b, driver->current_control());
  }

  void leave_at_rest() {
    driver->set_control(CTRL_READ_SIGNATURE);
    driver->sendport(Port8255::control, PPI_MODE_READ);
    driver->sendport(Port8255::port_b, driver->current_control());
  }
};

TEST_F(Faults, WithoutTheEcrWriteTheBusFightsAndReadsTheLatch) {
  make("chip=2051");
  driver->init_programmer();
  const auto signature = driver->read_signature();
  EXPECT_EQ(signature.byte0, 0xFF);
  EXPECT_EQ(signature.byte1, 0xFF);
  EXPECT_GE(board->fault_count(FaultKind::contention), 1u);
  EXPECT_EQ(board->faults().size(), board->fault_count(FaultKind::contention)) << fault_list();
}

TEST_F(Faults, WriteStrobeWithTheLinesTurnedInLatchesUndefined) {
  start();
  board->outb(0x37A, 0x2C);  // port B selected, data lines in, no /RD
  board->outb(0x37A, 0x2D);
  board->outb(0x37A, 0x2C);
  EXPECT_EQ(board->fault_count(FaultKind::undriven_strobe), 1u);
  EXPECT_EQ(board->faults().size(), 1u) << fault_list();
}

// A strobe edge may not share its write of the control register with a move of A1 A0 or
// of the lines' direction; /RD's rise may, as the write after a read releases it.
TEST_F(Faults, AStrobeEdgeWithTheAddressOrDirectionMovingIsCaught) {
  const struct {
    const char* name;
    std::vector<std::uint8_t> controls;  // written after port B's select, 0x0C
    std::size_t caught;
  } cases[] = {
      {"/WR falls as A1 A0 move", {0x09, 0x08}, 1},
      {"/WR rises as A1 A0 move", {0x0D, 0x08}, 1},
      {"/WR rises as the lines turn in", {0x0D, 0x2C}, 1},
      {"/RD falls as the lines turn in", {0x2E}, 1},
      {"/RD falls as A1 A0 move", {0x2C, 0x2A}, 1},
      {"a read, then a write whose select releases /RD", {0x28, 0x2A, 0x0C, 0x0D, 0x0C}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    for (const std::uint8_t control : c.controls) board->outb(0x37A, control);
    EXPECT_EQ(board->fault_count(FaultKind::strobe_with_address), c.caught) << fault_list();
  }
}

TEST_F(Faults, ShortErasePulseErasesNothing) {
  start();
  code()[5] = 0x00;
  driver->reset_chip();
  driver->set_control(CTRL_CHIP_ERASE);
  driver->sendport(Port8255::port_b, 0x04);
  clock().delay(5);
  driver->set_control(CTRL_READ_SIGNATURE);
  EXPECT_EQ(board->fault_count(FaultKind::short_pulse), 1u);
  EXPECT_EQ(board->faults().size(), 1u) << fault_list();
  EXPECT_EQ(code()[5], 0x00);
}

TEST_F(Faults, ModeWordWithoutPortBRewriteHoldsProgLowAtVpp) {
  start();
  enter_write_mode();
  driver->set_control(CTRL_READ_SIGNATURE);
  driver->sendport(Port8255::control, PPI_MODE_READ);  // port B cleared: 12 V, /PROG low
  clock().delay(100);                    // a front end's key prompt
  driver->reset_chip();
  ASSERT_EQ(board->fault_count(FaultKind::prog_low_no_mode), 1u) << fault_list();
  EXPECT_EQ(board->faults().size(), 1u) << fault_list();
  EXPECT_GE(board->faults()[0].time, std::chrono::milliseconds(100));
}

TEST_F(Faults, PulsesBeforeReadyAreCaughtAndIgnored) {
  start();
  enter_write_mode();
  program_pulse(0x12);
  driver->increment();   // XTAL1 while the byte is still being written
  program_pulse(0x34);   // and the next byte's pulse too
  EXPECT_EQ(board->fault_count(FaultKind::pulse_while_busy), 2u) << fault_list();
  EXPECT_EQ(board->faults().size(), 2u) << fault_list();
  EXPECT_EQ(code()[0], 0x12);
  EXPECT_EQ(code()[1], 0xFF);
  clock().delay(2);
  leave_at_rest();
}

TEST_F(Faults, AccessOutsideThePortsRegisters) {
  start();
  board->outb(0x37B, 0x00);
  EXPECT_EQ(board->inb(0x278), 0xFF);  // LPT2 is not the opened port
  board->inb(0x379);                   // status and ECR are registers
  board->inb(0x77A);
  EXPECT_EQ(board->fault_count(FaultKind::bad_address), 2u);
  EXPECT_EQ(board->faults().size(), 2u) << fault_list();
}

TEST_F(Faults, RunEndingAtVppIsReportedWithASummaryAndToTheSink) {
  start();
  std::vector<std::string> notes;
  board->set_note_sink([&](std::chrono::nanoseconds, std::string_view text) {
    notes.emplace_back(text);
  });
  driver->set_control(CTRL_LOCK_BIT1);
  board->finish();
  EXPECT_EQ(board->fault_count(FaultKind::vpp_at_end), 1u);
  EXPECT_EQ(board->faults().size(), 1u) << fault_list();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("12 V"), std::string::npos) << notes[0];
  EXPECT_NE(messages.str().find("1 protocol fault"), std::string::npos) << messages.str();

  board->finish();  // a second call reports nothing more
  EXPECT_EQ(board->faults().size(), 1u);
}

// A fault's note must sit beside the access that made it, however long the run.
TEST_F(Faults, TraceStampsAccessesAndFaultsInTheSameBoardTime) {
  std::ostringstream trace;
  platform::TraceBoard traced(
      std::make_unique<SimBoard>(parse_options("clock=virtual,state=" + state.string()),
                                 messages),
      trace, platform::make_text_trace);
  platform::PortIo& io = traced.open(platform::Lpt::lpt1);
  for (int i = 0; i < 1000; ++i) io.outb(0x378, 0x00);
  traced.clock().delay(1);
  io.outb(0x37B, 0x00);
  std::vector<std::string> lines;
  std::istringstream in(trace.str());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // The note comes while the access is under way, so its line precedes the access's.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3], "1000 delay 1");
  EXPECT_EQ(lines[lines.size() - 2].rfind("2001 note sim fault: bad address", 0), 0u)
      << lines[lines.size() - 2];
  EXPECT_EQ(lines.back(), "2000 outb 037b 00");
}

TEST_F(Faults, ProgPulseWithoutVppIsIgnored) {
  start();
  code()[0] = 0x00;
  driver->reset_chip();
  driver->set_control(CTRL_READ_CODE);
  driver->sendport(Port8255::port_b, static_cast<std::uint8_t>(CTRL_READ_CODE - 2));
  clock().delay(200);
  driver->sendport(Port8255::port_b, CTRL_READ_CODE);
  EXPECT_TRUE(board->faults().empty()) << fault_list();
  EXPECT_EQ(code()[0], 0x00);
}

}  // namespace
}  // namespace velnor::sim::testing
