// Both timing profiles against the simulated chip, which checks the data sheet's
// programming minimums; and each of those checks caught by a sequence broken on purpose.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "sim/wiring.h"
#include "tests/sim/sim_fixture.h"

namespace velnor::sim::testing {
namespace {

using namespace std::chrono_literals;
using driver::CTRL_READ_SIGNATURE;
using driver::CTRL_WRITE_CODE;
using driver::CTRL_WRITE_SETUP;
using driver::NotReadyError;
using driver::PPI_MODE_READ;
using driver::PPI_MODE_WRITE;

const driver::ProgressHook no_progress;

struct ProfileChip {
  const driver::Timing* timing;
  const char* chip;
};

class EveryProfileAndChip : public SimFixture,
                            public ::testing::WithParamInterface<ProfileChip> {};

// quillet's whole run, then velnor's other operations: nothing the profiles do may break
// a minimum, and the chip must end up holding the image.
TEST_P(EveryProfileAndChip, KeepsEveryMinimum) {
  timing = *GetParam().timing;
  start(std::string("chip=") + GetParam().chip);
  fill_image(11);
  driver->chip_erase();
  driver->write_data(image.bytes(), no_progress);
  EXPECT_EQ(driver->verify(image.bytes(), no_progress), 0);
  const auto signature = driver->read_signature();
  EXPECT_EQ(signature.byte0, 0x1E);
  EXPECT_EQ(signature.byte1, chip_signature1(board->chip().type()));
  driver->program_lock_bit(1);
  driver->program_lock_bit(2);
  EXPECT_EQ(driver->blank_check(image.size(), no_progress), 0) << "lock bit 2 reads 0xFF";
  driver->release_chip();
  board->finish();
  EXPECT_TRUE(board->faults().empty()) << fault_list();
  EXPECT_TRUE(board->chip().contents().lock_bit1 && board->chip().contents().lock_bit2);
  for (int i = 0; i < image.byte_count; ++i)
    ASSERT_EQ(code()[static_cast<std::size_t>(i)], image.data[static_cast<std::size_t>(i)])
        << "address " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, EveryProfileAndChip,
    ::testing::Values(ProfileChip{&driver::standard_timing, "1051"},
                      ProfileChip{&driver::standard_timing, "2051"},
                      ProfileChip{&driver::standard_timing, "4051"},
                      ProfileChip{&driver::fast_timing, "1051"},
                      ProfileChip{&driver::fast_timing, "2051"},
                      ProfileChip{&driver::fast_timing, "4051"}),
    [](const auto& p) { return std::string(p.param.timing->name) + p.param.chip; });

class FastProfile : public SimFixture {
 protected:
  FastProfile() { timing = driver::fast_timing; }
};

// Much faster than the standard profile, and still with every byte's write cycle.
TEST_F(FastProfile, ProgramsAndVerifiesA4051InAboutItsCycles) {
  start("chip=4051");
  for (std::size_t i = 0; i < 4096; ++i) image.data[i] = static_cast<std::uint8_t>(i % 255);
  const auto t0 = board->board_time();
  driver->write_data(image.bytes(), no_progress);
  EXPECT_EQ(driver->verify(image.bytes(), no_progress), 0);
  const auto took = board->board_time() - t0;
  EXPECT_GT(took, 4096 * data_sheet::typical_write);
  EXPECT_LT(took, 4096 * data_sheet::typical_write * 11 / 10 + 100ms);
  EXPECT_TRUE(board->faults().empty()) << fault_list();
}

// A chip at the data sheet's longest write cycle, lock bits included.
TEST_F(FastProfile, ASlowChipIsPolledUntilReady) {
  start("chip=2051,twc=2000");
  fill_image(12);
  driver->write_data(image.bytes(), no_progress);
  EXPECT_EQ(driver->verify(image.bytes(), no_progress), 0);
  driver->program_lock_bit(1);
  driver->program_lock_bit(2);
  driver->release_chip();
  board->finish();
  EXPECT_TRUE(board->faults().empty()) << fault_list();
}

TEST_F(FastProfile, ANeverReadyChipFailsAfterTenLongestCycles) {
  start("chip=2051,fault=busy");
  image.data.fill(0xFF);
  image.data[5] = 0x00;
  const auto t0 = board->board_time();
  try {
    driver->write_data(image.bytes(), no_progress);
    FAIL() << "no NotReadyError";
  } catch (const NotReadyError& e) {
    EXPECT_STREQ(e.what(), "the chip did not become ready after address 0005H");
    EXPECT_EQ(e.address, 5);
  }
  // The two setup waits, then the bound, overshot by a poll and the bus writes around.
  const auto bound = 2 * timing.vpp_settle + 10 * data_sheet::longest_write;
  const auto took = board->board_time() - t0;
  EXPECT_GE(took, bound);
  EXPECT_LT(took, bound + 200us);
  EXPECT_EQ(driver->current_control(), CTRL_READ_SIGNATURE);
  EXPECT_EQ(board->ppi().mode(), PPI_MODE_READ);
  EXPECT_EQ(board->ppi().latch(Ppi::PORT_B), CTRL_READ_SIGNATURE);
  driver->release_chip();
  board->finish();
  EXPECT_TRUE(board->faults().empty()) << fault_list();
}

// Counts the reads of the data register, which in write_data are the polls of RDY/BSY.
class ReadCounter final : public platform::PortIo {
 public:
  explicit ReadCounter(platform::PortIo& inner) : inner_(inner) {}
  void outb(std::uint16_t address, std::uint8_t value) override { inner_.outb(address, value); }
  void outw(std::uint16_t address, std::uint16_t value) override { inner_.outw(address, value); }
  std::uint8_t inb(std::uint16_t address) override {
    ++reads;
    return inner_.inb(address);
  }
  long reads = 0;

 private:
  platform::PortIo& inner_;
};

struct ChipPace {
  const char* twc;
  long polls_per_byte;                  // at most, on average over the image
  std::chrono::nanoseconds over_cycle;  // what a byte takes beyond its cycle, on average
};

class FollowsTheChip : public FastProfile, public ::testing::WithParamInterface<ChipPace> {};

// Every byte's cycle and little more, in board time (where each port access counts a
// microsecond), with few polls: neither the typical cycle slept whatever the chip, nor
// close polls all through a long one.
TEST_P(FollowsTheChip, AtItsPaceWithFewPolls) {
  start(std::string("chip=2051,twc=") + GetParam().twc);
  for (std::size_t i = 0; i < 2048; ++i) image.data[i] = static_cast<std::uint8_t>(i * 7 % 255);
  ReadCounter counter(board->open(platform::Lpt::lpt1));
  driver->attach(&counter);
  const auto t0 = board->board_time();
  driver->write_data(image.bytes(), no_progress);
  const auto took = board->board_time() - t0;
  EXPECT_EQ(driver->verify(image.bytes(), no_progress), 0);
  EXPECT_EQ(board->chip().write_cycles(), 2048u);
  const auto cycles = board->chip().write_time_total();
  EXPECT_LT((took - 2 * timing.vpp_settle - cycles) / 2048, GetParam().over_cycle);
  EXPECT_LE(counter.reads, GetParam().polls_per_byte * 2048);
  driver->release_chip();
  board->finish();
  EXPECT_TRUE(board->faults().empty()) << fault_list();
}

INSTANTIATE_TEST_SUITE_P(
    Chips, FollowsTheChip,
    ::testing::Values(ChipPace{"300", 8, 40us}, ChipPace{"1200", 8, 40us},
                      ChipPace{"2000", 8, 40us},
                      // Drawn afresh for each byte: the end comes anywhere in 1.7 ms.
                      ChipPace{"300-2000", 16, 100us}),
    [](const auto& p) {
      std::string name = std::string("twc") + p.param.twc;
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

// Each cycle drawn between the bounds, the same ones again from the same seed.
TEST_F(FastProfile, AVaryingChipRepeatsItsCyclesFromItsSeed) {
  const auto total = [this](const std::string& options) {
    start("chip=1051," + options);
    for (std::size_t i = 0; i < 1024; ++i) image.data[i] = 0x00;
    driver->write_data(image.bytes(), no_progress);
    EXPECT_TRUE(board->faults().empty()) << fault_list();
    return board->chip().write_time_total();
  };
  const auto first = total("twc=300-2000");
  EXPECT_GT(first, 1024 * 300us);
  EXPECT_LT(first, 1024 * 2000us);
  EXPECT_NEAR(static_cast<double>((first / 1024).count()), 1150e3, 60e3);
  EXPECT_EQ(total("twc=300-2000"), first);
  EXPECT_EQ(total("twc=300-2000,seed=1"), first) << "1 is the seed by default";
  EXPECT_NE(total("seed=2,twc=300-2000"), first);
  EXPECT_EQ(total("twc=700-700,seed=2"), 1024 * 700us);
}

// A profile with one wait cut short, run through the driver as it is.
struct ShortenedWait {
  const char* name;
  driver::Wait driver::Timing::*wait;
  driver::Wait to;
  FaultKind caught;
};

class OneWaitShortened : public FastProfile,
                         public ::testing::WithParamInterface<ShortenedWait> {};

TEST_P(OneWaitShortened, IsCaught) {
  timing.*GetParam().wait = GetParam().to;
  start("chip=1051");
  image.data.fill(0xFF);
  image.data[0] = 0x5A;
  driver->chip_erase();
  driver->write_data(image.bytes(), no_progress);
  EXPECT_GE(board->fault_count(GetParam().caught), 1u) << fault_list();
  EXPECT_EQ(board->faults().size(), board->fault_count(GetParam().caught)) << fault_list();
}

INSTANTIATE_TEST_SUITE_P(
    Waits, OneWaitShortened,
    ::testing::Values(
        // 12 V reached the chip a few bus writes before the write pulse.
        ShortenedWait{"VppSettle", &driver::Timing::vpp_settle, 0ms, FaultKind::vpp_setup},
        // 12 V and /PROG low together for less than the erase needs.
        ShortenedWait{"ErasePulse", &driver::Timing::erase_pulse, 9ms, FaultKind::short_pulse}),
    [](const auto& p) { return std::string(p.param.name); });

// Bus sequences the driver never makes, each against one minimum.
class BrokenSequence : public SimFixture {
 protected:
  void pulse(std::uint8_t byte) {
    driver->sendport(Port8255::port_a, byte);
    driver->sendport(Port8255::port_b, static_cast<std::uint8_t>(CTRL_WRITE_CODE - 2));
    clock().delay_for(20us);
    driver->sendport(Port8255::port_b, CTRL_WRITE_CODE);
  }
};

TEST_F(BrokenSequence, TwelveVoltsDroppedRightAfterThePulse) {
  start();
  enter_write_mode();
  pulse(0x12);
  clock().delay(2);
  pulse(0x34);
  driver->set_control(CTRL_READ_SIGNATURE);  // 4 us after /PROG rose
  clock().delay(2);
  EXPECT_EQ(board->fault_count(FaultKind::vpp_hold), 1u) << fault_list();
  EXPECT_EQ(board->faults().size(), 1u) << fault_list();
}

TEST_F(BrokenSequence, IncrementJustAfterReadyRose) {
  start();
  enter_write_mode();
  pulse(0x12);
  // XTAL1 rises on the fourth access of the increment, 0.5 us after the cycle's end.
  clock().delay_for(board->chip().write_time() - 4 * access_time + 500ns);
  driver->increment();
  clock().delay_for(20us);
  pulse(0x34);
  clock().delay(2);
  driver->increment();  // this one well after
  EXPECT_EQ(board->fault_count(FaultKind::clock_after_ready), 1u) << fault_list();
  EXPECT_EQ(board->faults().size(), 1u) << fault_list();
  EXPECT_EQ(code()[0], 0x12);
  EXPECT_EQ(code()[1], 0x34);
  driver->set_control(CTRL_READ_SIGNATURE);
}

// The 1 us minimums are shorter than a port access, so no bus sequence can break them:
// the chip is driven pin by pin here.
class ChipPinTimes : public ::testing::Test {
 protected:
  void word(std::uint8_t port_b, std::chrono::nanoseconds at, std::uint8_t p1 = 0xFF) {
    chip.set_pins(pins_from_port_b(port_b), p1, at);
  }
  std::size_t only(FaultKind kind) const {
    EXPECT_EQ(log.faults().size(), log.count(kind));
    return log.count(kind);
  }

  FaultLog log;
  Chip chip{ChipType::at89c1051, ChipDefect::none, erased_contents(ChipType::at89c1051), log};
};

TEST_F(ChipPinTimes, DataSetupBeforeTheWritePulse) {
  word(CTRL_WRITE_CODE, 0us);
  word(CTRL_WRITE_CODE, 50us, 0x12);
  word(0x38, 50500ns, 0x12);  // /PROG low half a microsecond after P1 changed
  word(CTRL_WRITE_CODE, 80us, 0x12);
  EXPECT_EQ(only(FaultKind::data_setup), 1u);
}

TEST_F(ChipPinTimes, DataHoldAfterTheWritePulse) {
  word(CTRL_WRITE_CODE, 0us);
  word(CTRL_WRITE_CODE, 20us, 0x12);
  word(0x38, 30us, 0x12);
  word(CTRL_WRITE_CODE, 60us, 0x12);
  word(CTRL_WRITE_CODE, 60500ns, 0x34);
  EXPECT_EQ(only(FaultKind::data_hold), 1u);
  EXPECT_EQ(chip.contents().code[0], 0x12);
}

TEST_F(ChipPinTimes, XtalHighTooShort) {
  word(driver::CTRL_READ_CODE, 0us);
  word(driver::CTRL_READ_CODE + 1, 10us);
  word(driver::CTRL_READ_CODE, 10us + 150ns);
  word(driver::CTRL_READ_CODE + 1, 20us);
  word(driver::CTRL_READ_CODE, 20us + 200ns);  // exactly the minimum
  EXPECT_EQ(only(FaultKind::short_clock), 1u);
}

// Too early a read gets what P1 showed before the change, and is a fault.
TEST_F(ChipPinTimes, ReadSoonerThanOutputValidGetsTheOldByte) {
  chip.contents().code[0] = 0x11;
  chip.contents().code[1] = 0x22;
  word(driver::CTRL_READ_CODE, 0us);
  word(driver::CTRL_READ_CODE + 1, 10us);  // address 1
  word(driver::CTRL_READ_CODE, 15us);
  EXPECT_EQ(chip.p1_out(10us + 500ns), 0x11);
  chip.p1_read(10us + 500ns);
  EXPECT_EQ(chip.p1_out(11us), 0x22);
  chip.p1_read(11us);
  word(CTRL_READ_SIGNATURE, 30us);  // a change of mode
  EXPECT_EQ(chip.p1_out(30us + 999ns), 0x22);
  chip.p1_read(30us + 999ns);
  EXPECT_EQ(chip.p1_out(31us), 0x11) << "signature byte 1 of a 1051";
  EXPECT_EQ(only(FaultKind::early_read), 2u);
}

TEST(SimOptions, WriteCycleTime) {
  struct Taken {
    const char* text;
    WriteCycle cycle;
  };
  for (const Taken& taken : {
           Taken{"", {1200us, 1200us, 1}},
           Taken{"twc=2000", {2000us, 2000us, 1}},
           Taken{"twc=1", {1us, 1us, 1}},
           Taken{"twc=300-2000", {300us, 2000us, 1}},
           Taken{"twc=700-700", {700us, 700us, 1}},
           Taken{"seed=7,twc=300-2000", {300us, 2000us, 7}},
           Taken{"twc=1-2,seed=0", {1us, 2us, 0}},
           Taken{"seed=18446744073709551615", {1200us, 1200us, 18446744073709551615u}},
       }) {
    SCOPED_TRACE(taken.text);
    EXPECT_EQ(parse_options(taken.text).write_cycle, taken.cycle);
  }
  for (const char* bad :
       {"twc=", "twc=0", "twc=2001", "twc=99999999999999999999", "twc=1.5", "twc=-5",
        "twc=1200us", "twc=2000-300", "twc=300-", "twc=0-300", "twc=300-2001", "twc=1-2-3",
        "twc=300--2000", "twc= 300", "seed=", "seed=-1", "seed=18446744073709551616",
        "seed=1e3", "seed=0x10"}) {
    SCOPED_TRACE(bad);
    try {
      parse_options(bad);
      ADD_FAILURE() << "accepted";
    } catch (const BoardError& e) {
      EXPECT_NE(std::string(e.what()).find(bad), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace velnor::sim::testing
