#pragma once
// A simulated board on the virtual clock with a driver attached to its LPT1, in a
// folder of its own so the state file starts missing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "tests/support/image_pattern.h"
#include "sim/sim_board.h"
#include "tests/support/image_pattern.h"
#include "tests/support/temp_dir.h"

namespace velnor::sim::testing {

using driver::Port8255;

class SimFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    state = folder / "chip.state";
  }

  void TearDown() override {
    driver.reset();
    board.reset();
  }

  // A board with `options` (virtual clock and the fixture's state file added) and a
  // driver on LPT1, with byte_count set for the chip. No bus access yet.
  void make(const std::string& options = "chip=2051") {
    driver.reset();
    board.reset();
    board = std::make_unique<SimBoard>(
        parse_options(options + ",clock=virtual,state=" + state.string()), messages);
    image.byte_count = static_cast<std::int16_t>(
        board->chip().type() == ChipType::none ? 2048 : chip_size(board->chip().type()));
    driver = std::make_unique<driver::Driver>(board->clock(), timing);
    driver->set_port(board->port_table().of(platform::Lpt::lpt1));
    driver->attach(&board->open(platform::Lpt::lpt1));
  }

  // make() and the front ends' start: ECR to byte mode, then init_programmer.
  void start(const std::string& options = "chip=2051") {
    make(options);
    driver->set_port_mode();
    driver->init_programmer();
  }

  // write_data's opening: port A out, RST low with the write pins, then 12 V.
  void enter_write_mode() {
    driver->sendport(Port8255::control, driver::PPI_MODE_WRITE);
    driver->sendport(Port8255::port_a, 0xFF);
    driver->sendport(Port8255::port_b, driver::CTRL_WRITE_SETUP);
    clock().delay(50);
    driver->set_control(driver::CTRL_WRITE_CODE);
    clock().delay(50);
  }

  platform::VirtualClock& clock() { return *board->virtual_clock(); }
  std::vector<std::uint8_t>& code() { return board->chip().contents().code; }

  std::vector<std::uint8_t> state_bytes() const { return test_support::read_bytes(state); }

  void fill_image(unsigned seed) { test_support::fill_pattern(image, seed); }
  int non_ff_count() const { return test_support::non_ff_count(image); }

  std::string fault_list() const {
    std::string out;
    for (const auto& f : board->faults())
      out += format_time(f.time) + " " + std::string(fault_kind_name(f.kind)) + ": " +
             f.text + "\n";
    return out;
  }

  test_support::TempDir scratch;
  const std::filesystem::path& folder = scratch.path();
  std::filesystem::path state;
  std::ostringstream messages;
  std::unique_ptr<SimBoard> board;
  test_support::CodeImage image;
  std::unique_ptr<driver::Driver> driver;
  // The driver's waits; a test may shorten one to break a sequence on purpose.
  driver::Timing timing = driver::standard_timing;
};

}  // namespace velnor::sim::testing
