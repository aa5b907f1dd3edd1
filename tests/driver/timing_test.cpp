// The two timing profiles: the same port accesses in the same order, different waits;
// and the fast profile's ready wait, bounded by time.
#include <algorithm>
#include <set>
#include <string>

#include "tests/driver/driver_fixture.h"

namespace velnor::driver::testing {
namespace {

using namespace std::chrono_literals;

const Ops AT_REST = {"b 42", "o 99", "b 42"};

// A driver of each profile, each on a port and clock of its own.
struct ProfileRun : RecordedDriver {
  using RecordedDriver::RecordedDriver;
  std::set<std::string> waits() const {
    std::set<std::string> all;
    for (const std::string& op : bus())
      if (op.rfind("wait ", 0) == 0) all.insert(op);
    return all;
  }
};

// What quillet does, and then velnor's other chip operations.
void whole_run(Driver& d, image::Image& image) {
  image.byte_count = 1024;
  for (std::size_t i = 0; i < image::data_size; ++i)
    image.data[i] = i % 5 == 0 ? std::uint8_t{0xFF} : static_cast<std::uint8_t>(i);
  d.set_port_mode();
  d.init_programmer();
  d.chip_erase();
  d.write_data({});
  d.verify({});
  d.write_lock_bits();
  d.read_signature();
  d.blank_check({});
  d.read_data({});
  d.release_chip();
}

TEST(TimingProfiles, ChangeTheWaitsAndNothingElse) {
  ProfileRun standard(standard_timing), fast(fast_timing);
  whole_run(standard.driver, standard.image);
  whole_run(fast.driver, fast.image);
  EXPECT_EQ(port_accesses(standard.log.events), port_accesses(fast.log.events));
  EXPECT_EQ(standard.waits(), (std::set<std::string>{"wait 1", "wait 2", "wait 10", "wait 50",
                                                       "wait 100"}));
  // Reads and clock pulses of 5 us, write pulses of 20 us, the ready sleep of 1.2 ms; the
  // setup waits and the erase pulse as they were.
  EXPECT_EQ(fast.waits(), (std::set<std::string>{"wait 5us", "wait 20us", "wait 1200us",
                                                   "wait 2", "wait 10", "wait 50",
                                                   "wait 100"}));
}

TEST(TimingProfiles, FastWriteOfOneByte) {
  ProfileRun fast(fast_timing);
  fast.image.byte_count = 1;
  fast.image.data[0] = 0x00;
  fast.driver.write_data({});
  EXPECT_EQ(fast.bus(), (Ops{"o 89", "a ff", "b fa", "wait 50", "b 3a", "wait 50", "a 00",
                             "b 38", "wait 20us", "b 3a", "wait 1200us", "read c", "b 3b",
                             "wait 5us", "b 3a"} +
                         AT_REST));
}

TEST(TimingProfiles, TheTableKeepsTheDataSheetMargins) {
  const ReadyPoll& ready = fast_timing.ready;
  EXPECT_GE(fast_timing.bus_read, 5 * 1us);          // data valid 1 us after the change
  EXPECT_GE(fast_timing.clock_high, 5 * 200ns);      // XTAL1 high 200 ns
  EXPECT_GE(fast_timing.program_pulse, 5 * 1us);     // /PROG low 1 us ...
  EXPECT_LE(fast_timing.program_pulse, 110us / 2);   // ... to 110 us
  EXPECT_GE(ready.bound, 10 * 2ms);                  // ten of the longest write cycles
  EXPECT_LE(ready.first, 1200us);                    // not past the typical write cycle
  EXPECT_EQ(ready.polls, 0);
  for (const Timing& t : timings) {
    SCOPED_TRACE(t.name);
    EXPECT_EQ(t.reset, standard_timing.reset);
    EXPECT_EQ(t.signature_settle, standard_timing.signature_settle);
    EXPECT_EQ(t.erase_pulse, standard_timing.erase_pulse);
    EXPECT_EQ(t.vpp_settle, standard_timing.vpp_settle);
  }
  EXPECT_EQ(&timing_for(platform::TimingProfile::standard), &standard_timing);
  EXPECT_EQ(&timing_for(platform::TimingProfile::fast), &fast_timing);
}

TEST(TimingProfiles, FastReadyWaitPollsEveryTwentyMicrosecondsAfterItsSleep) {
  ProfileRun fast(fast_timing);
  int polls = 0;
  fast.io.chip = [&polls](char r) -> std::uint8_t {
    if (r != 'c') return 0xFF;
    return ++polls >= 3 ? 0x01 : 0x00;
  };
  fast.driver.wait_ready();
  EXPECT_EQ(fast.bus(), (Ops{"wait 1200us", "read c", "wait 20us", "read c", "wait 20us",
                             "read c"}));
}

TEST(TimingProfiles, FastReadyWaitGivesUpByTimeWithTheSameMessageAndRest) {
  ProfileRun fast(fast_timing);
  fast.image.byte_count = 0x200;
  fast.image.data.fill(0xFF);
  fast.image.data[0x123] = 0x55;
  std::chrono::nanoseconds pulse_end{0};
  fast.io.chip = [&](char r) -> std::uint8_t {
    if (r != 'c') return 0xFF;
    if (pulse_end == std::chrono::nanoseconds::zero()) pulse_end = fast.clock.now();
    return 0xFE;
  };
  try {
    fast.driver.write_data({});
    FAIL() << "no NotReadyError";
  } catch (const NotReadyError& e) {
    EXPECT_STREQ(e.what(), "the chip did not become ready after address 0123H");
    EXPECT_EQ(e.address, 0x123);
  }
  // The first poll ends the 1.2 ms sleep and its own 5 us read.
  const auto waited = fast.clock.now() - (pulse_end - 1200us - 5us);
  EXPECT_GE(waited, 20ms);
  EXPECT_LT(waited, 20ms + 25us);
  const Ops ops = fast.bus();
  EXPECT_EQ(Ops(ops.end() - 4, ops.end()), Ops{"read c"} + AT_REST);
  EXPECT_EQ(fast.driver.current_control(), CTRL_READ_SIGNATURE);
}

}  // namespace
}  // namespace velnor::driver::testing
