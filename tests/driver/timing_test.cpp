// The two timing profiles: the same 8255 accesses in the same order, different waits,
// the commands' fast profile on the lean bus; and the fast profile's ready wait at the
// chip's pace, bounded by time.
#include <algorithm>
#include <optional>
#include <set>
#include <string>

#include "tests/driver/driver_fixture.h"

namespace velnor::driver::testing {
namespace {

using namespace std::chrono_literals;

const Ops at_rest_ops = {"b 42", "o 99", "b 42"};

// A driver of each profile, each on a port and clock of its own.
struct ProfileRun : RecordedDriver {
  using RecordedDriver::RecordedDriver;
  std::set<std::string> waits() const {
    std::set<std::string> all;
    for (const std::string& op : chip_ops())
      if (op.rfind("wait ", 0) == 0) all.insert(op);
    return all;
  }
};

// What quillet does, and then velnor's other chip operations.
void whole_run(Driver& d, test_support::CodeImage& image) {
  image.byte_count = 1024;
  for (std::size_t i = 0; i < image.data.size(); ++i)
    image.data[i] = i % 5 == 0 ? std::uint8_t{0xFF} : static_cast<std::uint8_t>(i);
  d.set_port_mode();
  d.init_programmer();
  d.chip_erase();
  d.write_data(image.bytes(), {});
  d.verify(image.bytes(), {});
  d.program_lock_bit(1);
  d.program_lock_bit(2);
  d.set_control(CTRL_READ_SIGNATURE);
  d.read_signature();
  d.blank_check(image.size(), {});
  image.take(d.read_data(image.size(), {}));
  d.release_chip();
}

// The chip sees one sequence whatever the profile and the bus. The standard profile is
// the programmer's bus sequences and nothing else, and quillet's and the full-screen
// program's fast profile keeps them access for access; the commands' lean bus carries
// the same 8255 accesses in fewer port accesses (lean_bus_test.cpp counts them).
TEST(TimingProfiles, ChangeTheWaitsAndTheBusNotWhatTheChipSees) {
  ProfileRun standard(standard_timing), specified_fast(fast_timing_on_specified_bus),
      fast(fast_timing);
  for (ProfileRun* run : {&standard, &specified_fast, &fast}) whole_run(run->driver, run->image);
  for (const std::string& op : standard.bus())
    ASSERT_FALSE(op.starts_with("out") || op.starts_with("inb")) << "not a bus sequence: " << op;
  EXPECT_EQ(port_accesses(specified_fast.log.events), port_accesses(standard.log.events));
  EXPECT_EQ(chip_view(fast.log.events, false), chip_view(standard.log.events, false));
  const auto lean = port_accesses(fast.log.events).size();
  const auto specified = port_accesses(standard.log.events).size();
  EXPECT_LT(lean, specified);
  EXPECT_EQ(standard.waits(), (std::set<std::string>{"wait 1", "wait 2", "wait 10", "wait 50",
                                                       "wait 100"}));
  // Reads and write pulses of 2 us, clock pulses of 1 us, no sleep for a chip that is
  // ready at once; the setup waits as they were, an erase pulse of 20 ms.
  for (ProfileRun* run : {&specified_fast, &fast})
    EXPECT_EQ(run->waits(), (std::set<std::string>{"wait 2us", "wait 1us", "wait 2", "wait 10",
                                                     "wait 50", "wait 20"}));
}

TEST(TimingProfiles, FastWriteOfOneByte) {
  ProfileRun fast(fast_timing_on_specified_bus);
  fast.image.byte_count = 1;
  fast.image.data[0] = 0x00;
  fast.driver.write_data(fast.image.bytes(), {});
  EXPECT_EQ(fast.bus(), (Ops{"o 89", "a ff", "b fa", "wait 50", "b 3a", "wait 50", "a 00",
                             "b 38", "wait 2us", "b 3a", "read c now", "b 3b", "wait 1us",
                             "b 3a"} +
                         at_rest_ops));
}

TEST(TimingProfiles, TheTableKeepsTheDataSheetMargins) {
  const ReadyPoll& ready = fast_timing.ready;
  EXPECT_GE(fast_timing.bus_read, 2 * 1us);          // data valid 1 us after the change
  EXPECT_GE(fast_timing.clock_high, 5 * 200ns);      // XTAL1 high 200 ns
  EXPECT_GE(fast_timing.program_pulse, 2 * 1us);     // /PROG low 1 us ...
  EXPECT_LE(fast_timing.program_pulse, 110us / 2);   // ... to 110 us
  EXPECT_GE(ready.bound, 10 * 2ms);                  // ten of the longest write cycles
  EXPECT_EQ(fast_timing.ready_read, 0us);            // RDY/BSY: no data to become valid
  EXPECT_TRUE(ready.paced);
  EXPECT_EQ(ready.polls, 0);
  EXPECT_FALSE(standard_timing.ready.paced);
  for (const Timing& t : timings) {
    SCOPED_TRACE(t.name);
    EXPECT_EQ(t.reset, standard_timing.reset);
    EXPECT_EQ(t.signature_settle, standard_timing.signature_settle);
    EXPECT_GE(t.erase_pulse, 2 * 10ms);  // twice the data sheet's least
    EXPECT_EQ(t.vpp_settle, standard_timing.vpp_settle);
  }
  EXPECT_EQ(&timing_for(platform::TimingProfile::standard), &standard_timing);
  EXPECT_EQ(&timing_for(platform::TimingProfile::fast), &fast_timing);
  // The commands' fast profile alone goes on the lean bus.
  EXPECT_EQ(standard_timing.bus, Bus::specified);
  EXPECT_EQ(fast_timing.bus, Bus::lean);
  EXPECT_EQ(&timing_on_specified_bus(platform::TimingProfile::standard), &standard_timing);
  const Timing& specified_fast = timing_on_specified_bus(platform::TimingProfile::fast);
  EXPECT_EQ(specified_fast.bus, Bus::specified);
  EXPECT_EQ(specified_fast.name, fast_timing.name);
  EXPECT_EQ(specified_fast.bus_read, fast_timing.bus_read);
  EXPECT_EQ(specified_fast.ready.bound, fast_timing.ready.bound);
}

// A fast-profile driver before a chip whose RDY/BSY rises `cycle` after each wait begins.
struct PacedRun : ProfileRun {
  PacedRun() : ProfileRun(fast_timing) {
    io.chip = [this](char r) -> std::uint8_t {
      if (r != 'c') return 0xFF;
      return clock.now() >= ready_at ? 0x01 : 0x00;
    };
  }
  struct Seen {
    Ops ops;
    std::chrono::nanoseconds took;
  };
  Seen wait(std::chrono::nanoseconds cycle) {
    log.events.clear();
    const auto start = clock.now();
    ready_at = start + cycle;
    driver.wait_ready();
    return {chip_ops(), clock.now() - start};
  }
  static long polls(const Ops& ops) {
    return std::count(ops.begin(), ops.end(), "read c");
  }
  std::chrono::nanoseconds ready_at{0};
};

// Nothing known: polls from the start. Then a nap over most of the cycle learnt and
// polls around its end, closer once the first, coarser measure is forgotten.
TEST(PacedReadyWait, NapsThroughTheCycleAndPollsAroundItsEnd) {
  PacedRun run;
  const auto first = run.wait(1200us);
  EXPECT_EQ(first.ops.front(), "read c");
  EXPECT_LT(first.took, 1200us * 33 / 32);
  for (int byte = 0; byte < 30; ++byte) {
    SCOPED_TRACE(byte);
    const auto next = run.wait(1200us);
    ASSERT_EQ(next.ops.front().rfind("nap ", 0), 0u) << next.ops.front();
    EXPECT_LT(next.took, 1200us + 5us);
    if (byte < 20) continue;
    EXPECT_LE(PacedRun::polls(next.ops), 10);
  }
}

// A faster chip is followed within a few waits; a slower one costs polls, not a missed
// end, until its cycles fill the memory of sixteen, and neither breaks the wait.
TEST(PacedReadyWait, FollowsAChipThatChangesPace) {
  PacedRun run;
  for (int byte = 0; byte < 10; ++byte) run.wait(1200us);
  for (int byte = 0; byte < 10; ++byte) {
    SCOPED_TRACE(byte);
    const auto next = run.wait(300us);
    if (byte < 3) continue;
    EXPECT_LT(next.took, 300us + 5us);
  }
  for (int byte = 0; byte < 30; ++byte) {
    SCOPED_TRACE(byte);
    const auto next = run.wait(2000us);
    EXPECT_LT(next.took, 2000us * 13 / 12);
    if (byte < 16) continue;
    EXPECT_LE(PacedRun::polls(next.ops), 20);
  }
}

// A chip whose every cycle is drawn anew, evenly from 300 to 2000 us: the polls narrow
// towards the end of that range, where few cycles are still running to pay for them, so
// the ends are found within about a 50th of the range for some 13 polls a wait.
TEST(PacedReadyWait, AChipThatVariesIsFoundSoonAfterEachEnd) {
  PacedRun run;
  unsigned long draw = 12345;
  long polls = 0;
  std::chrono::nanoseconds late{0};
  unsigned shortest_nap = ~0u;
  constexpr int learning = 50;
  constexpr int waits = 1000;
  for (int byte = 0; byte < learning + waits; ++byte) {
    draw = (draw * 1103515245UL + 12345UL) % 2147483648UL;
    const auto cycle = 300us + std::chrono::microseconds(draw / 65536 % 1701);
    const auto seen = run.wait(cycle);
    ASSERT_GE(seen.took, cycle);
    for (const Event& e : run.log.events)
      if (e.kind == Event::nap) shortest_nap = std::min(shortest_nap, e.value);
    if (byte < learning) continue;
    polls += PacedRun::polls(seen.ops);
    late += seen.took - cycle;
  }
  EXPECT_LT(late / waits, 1700us / 44);
  EXPECT_LE(polls, 15L * waits);
  // A nap shorter than the timer's wake-up would come back at once: those are spun.
  EXPECT_GE(shortest_nap, 25'000u);
}

// A cycle over at the first poll was faster than any learnt: the next wait alone starts
// polling from half of it, so that a chip that varies is not polled from there on.
TEST(PacedReadyWait, AnEndBeforeTheFirstPollHalvesOneNap) {
  ReadyPace pace;
  for (int cycle = 0; cycle < 16; ++cycle) pace.ready_after(1000us, 1005us);
  EXPECT_GT(pace.first_nap(), 990us);
  pace.ready_after(std::nullopt, 800us);
  EXPECT_EQ(pace.shortest(), 400us);
  pace.ready_after(1500us, 1510us);
  EXPECT_LT(pace.first_nap(), 800us);
  EXPECT_GT(pace.first_nap(), 600us);
}

TEST(PacedReadyWait, APoweredUpChipIsLearntAfresh) {
  PacedRun run;
  for (int byte = 0; byte < 10; ++byte) run.wait(1200us);
  run.driver.init_programmer();
  EXPECT_FALSE(run.driver.ready_pace().shortest());
  EXPECT_EQ(run.wait(300us).ops.front(), "read c");
}

TEST(TimingProfiles, FastWaitGivesUpByTimeWithTheSameMessage) {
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
    fast.driver.write_data(fast.image.bytes(), {});
    FAIL() << "no NotReadyError";
  } catch (const NotReadyError& e) {
    EXPECT_STREQ(e.what(), "the chip did not become ready after address 0123H");
    EXPECT_EQ(e.address, 0x123);
  }
  // The first poll comes at once, with no wait of its own; the cycle is timed from the
  // pulse's start.
  const auto waited = fast.clock.now() - (pulse_end - fast_timing.program_pulse);
  EXPECT_GE(waited, 20ms);
  EXPECT_LT(waited, 20ms + 10us);
  const Ops ops = fast.chip_ops();
  EXPECT_EQ(Ops(ops.end() - 4, ops.end()), Ops{"read c"} + at_rest_ops);
  EXPECT_EQ(fast.driver.current_control(), CTRL_READ_SIGNATURE);
}

}  // namespace
}  // namespace velnor::driver::testing
