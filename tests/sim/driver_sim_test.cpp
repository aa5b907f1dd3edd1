// The driver and the simulated board together, as a front end uses them.
#include <gtest/gtest.h>

#include <algorithm>

#include "sim/state_file.h"
#include "tests/sim/sim_fixture.h"

namespace velnor::sim::testing {
namespace {

using driver::NotReadyError;

// Each test builds a simulated board from an option string, works it through the driver's calls,
// and judges the result by return values, the board's fault list or the saved state file. The
// shared image is both the source for write_data and verify and the target for data read back, so
// a test that needs the old bytes copies them first. verify returns a count of differing bytes
// rather than throwing, so many checks compare it with zero or with non_ff_count().
const driver::ProgressHook no_progress;

// option goes after "chip=" in the board options and after "AT89C" in the test name, so it must
// stay free of characters gtest rejects in names.
struct ChipCase {
  const char* option;
  std::size_t size;
  std::uint8_t signature1;
};

class EveryChip : public SimFixture, public ::testing::WithParamInterface<ChipCase> {};

TEST_P(EveryChip, FullImageVerifiesAndPersists) {
  start(std::string("chip=") + GetParam().option);
  ASSERT_EQ(image.byte_count, static_cast<std::int16_t>(GetParam().size));
  fill_image(static_cast<unsigned>(GetParam().size));
  driver->write_data(image.bytes(), no_progress);
  EXPECT_EQ(driver->verify(image.bytes(), no_progress), 0);
  driver->release_chip();

  const auto bytes = state_bytes();
  // The file holds the chip's code bytes first and a fixed-size trailer after them.
  ASSERT_EQ(bytes.size(), GetParam().size + state_trailer_size);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(GetParam().size),
                         image.data.begin()));
  EXPECT_TRUE(board->faults().empty()) << fault_list();
}

TEST_P(EveryChip, SignatureIsReadAtZeroAndOne) {
  start(std::string("chip=") + GetParam().option);
  const auto signature = driver->read_signature();
  EXPECT_EQ(signature.byte0, 0x1E);
  EXPECT_EQ(signature.byte1, GetParam().signature1);
  // Reading two bytes takes one address step, so the counter rests at 1, not 2.
  EXPECT_EQ(board->chip().address(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Chips, EveryChip,
                         ::testing::Values(ChipCase{"1051", 1024, 0x11},
                                           ChipCase{"2051", 2048, 0x21},
                                           ChipCase{"4051", 4096, 0x41}),
                         [](const auto& p) { return std::string("AT89C") + p.param.option; });

using DriverOnSim = SimFixture;

TEST_F(DriverOnSim, EraseBlankCheckAndProgrammingOnlyClearsBits) {
  start("chip=1051");
  // Starting from non-blank contents makes the blank check below depend on the erase.
  std::fill(code().begin(), code().end(), std::uint8_t{0x5A});
  driver->chip_erase();
  EXPECT_EQ(driver->blank_check(image.size(), no_progress), 0);

  fill_image(1);
  // An erased chip reads FF throughout, so exactly the image bytes that are not FF differ.
  EXPECT_EQ(driver->verify(image.bytes(), no_progress), non_ff_count());

  const auto first = image.data;
  driver->write_data(image.bytes(), no_progress);
  fill_image(2);
  const auto second = image.data;
  driver->write_data(image.bytes(), no_progress);
  // This overwrites image, which is why both patterns were copied beforehand.
  image.take(driver->read_data(image.size(), no_progress));
  // Without an erase in between, programming can turn a 1 into 0 but not back: F0 followed by 3C
  // leaves 30.
  for (std::size_t i = 0; i < 1024; ++i)
    ASSERT_EQ(image.data[i], first[i] & second[i]) << "address " << i;
  EXPECT_TRUE(board->faults().empty()) << fault_list();
}

TEST_F(DriverOnSim, LockBitsBlockProgrammingAndReadingUntilErase) {
  start("chip=1051");
  driver->program_lock_bit(1);
  fill_image(3);
  driver->write_data(image.bytes(), no_progress);
  // The blocked write raises no exception; only the still blank chip shows that nothing was
  // programmed.
  EXPECT_EQ(driver->blank_check(image.size(), no_progress), 0) << "lock bit 1 let a byte be programmed";

  driver->chip_erase();
  driver->write_data(image.bytes(), no_progress);
  driver->program_lock_bit(2);
  // With lock bit 2 set the programmed chip reads as FF, so it passes the blank check too. A zero
  // there does not prove that the chip is empty.
  EXPECT_EQ(driver->verify(image.bytes(), no_progress), non_ff_count());
  EXPECT_EQ(driver->blank_check(image.size(), no_progress), 0);

  driver->chip_erase();
  EXPECT_FALSE(board->chip().contents().lock_bit1);
  EXPECT_FALSE(board->chip().contents().lock_bit2);
  driver->write_data(image.bytes(), no_progress);
  EXPECT_EQ(driver->verify(image.bytes(), no_progress), 0);
  EXPECT_TRUE(board->faults().empty()) << fault_list();
}

TEST_F(DriverOnSim, ReadDataRightAfterStartBeginsAtAddressZero) {
  make("chip=1051");
  // The values run 0, 7, 14 and repeat only after 256 addresses, so a read starting one address
  // late would put 7 first and fail.
  for (std::size_t i = 0; i < code().size(); ++i) code()[i] = static_cast<std::uint8_t>(i * 7);
  driver->set_port_mode();
  driver->init_programmer();
  image.take(driver->read_data(image.size(), no_progress));
  EXPECT_TRUE(std::equal(code().begin(), code().end(), image.data.begin()));
}

TEST_F(DriverOnSim, OneShotSequenceMakesNoProtocolFault) {
  start("chip=2051");
  fill_image(4);
  driver->chip_erase();
  driver->write_data(image.bytes(), no_progress);
  EXPECT_EQ(driver->verify(image.bytes(), no_progress), 0);
  driver->program_lock_bit(1);
  driver->program_lock_bit(2);
  driver->release_chip();
  // The run is finished before the fault list is read, so that faults found at the end count as
  // well.
  board->finish();
  EXPECT_TRUE(board->faults().empty()) << fault_list();
  EXPECT_EQ(messages.str().find("protocol fault"), std::string::npos);

  const auto bytes = state_bytes();
  ASSERT_EQ(bytes.size(), 2048 + state_trailer_size);
  // Offset 12 is counted from the end of the code bytes, and the two lock flags combine as 01 | 02
  // = 03.
  EXPECT_EQ(bytes[2048 + 12], 0x03) << "both lock bits in the trailer";
}

struct ReadyCase {
  const char* options;
};

class NeverReady : public SimFixture, public ::testing::WithParamInterface<ReadyCase> {};

TEST_P(NeverReady, ProgramEndsInReadyFailure) {
  start(GetParam().options);
  fill_image(5);
  EXPECT_THROW(driver->write_data(image.bytes(), no_progress), NotReadyError);
  EXPECT_THROW(driver->program_lock_bit(1), NotReadyError);
  driver->release_chip();
  board->finish();
  // Only this kind of fault is ruled out after the failed programming; others would not fail the
  // test.
  EXPECT_EQ(board->fault_count(FaultKind::vpp_at_end), 0u) << fault_list();
}

INSTANTIATE_TEST_SUITE_P(Sockets, NeverReady,
                         ::testing::Values(ReadyCase{"chip=none"}, ReadyCase{"chip=2051,fault=busy"}),
                         [](const auto& p) {
                           // The options contain '=' and ',', which gtest does not allow in names.
                           // Another case without "none" would also become FaultBusy and clash.
                           return std::string(p.param.options).find("none") != std::string::npos
                                      ? std::string("EmptySocket")
                                      : std::string("FaultBusy");
                         });

TEST_F(DriverOnSim, EmptySocketReadsFloatingLines) {
  start("chip=none");
  const auto signature = driver->read_signature();
  EXPECT_EQ(signature.byte0, 0xFF);
  EXPECT_EQ(signature.byte1, 0xFF);
  EXPECT_EQ(driver->getport(Port8255::port_c) & 0x01, 0);
  board->finish();
  EXPECT_FALSE(std::filesystem::exists(state)) << "an empty socket has no contents to keep";
}

TEST_F(DriverOnSim, DeadProgrammingVoltageEndsInAVerifyCount) {
  start("chip=2051,fault=noprog");
  fill_image(6);
  driver->write_data(image.bytes(), no_progress);
  // write_data completes normally here, so the failure shows up only in this count, which is that
  // of a blank chip.
  EXPECT_EQ(driver->verify(image.bytes(), no_progress), non_ff_count());
  EXPECT_TRUE(board->faults().empty()) << fault_list();
}

TEST_F(DriverOnSim, StateFileCarriesTheChipIntoTheNextRun) {
  start("chip=4051");
  fill_image(7);
  driver->write_data(image.bytes(), no_progress);
  driver->program_lock_bit(1);
  driver->release_chip();

  // The second start must find the first run's state file and leave image untouched, since verify
  // compares against it. Lock bit 1 stops programming but not reading, so the count can still be
  // zero.
  start("chip=4051");
  EXPECT_TRUE(board->chip().contents().lock_bit1);
  EXPECT_EQ(driver->verify(image.bytes(), no_progress), 0);
}

}  // namespace
}  // namespace velnor::sim::testing
