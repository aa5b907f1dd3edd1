// The lean bus of the commands' fast profile, access by access: a select only where the
// lines do not select the register already, no opening word before a byte's read; and
// the specified bus, which writes every access whatever the lines hold.
#include <functional>
#include <iterator>
#include <span>
#include <vector>

#include "tests/driver/driver_fixture.h"

namespace velnor::driver::testing {
namespace {

using enum Port8255;

struct BusCase {
  const char* name;
  const Timing* timing;
  std::function<void(RecordedDriver&)> before;  // not recorded
  std::function<void(Driver&)> run;
  Ops expected;
};

void write_b(Driver& d) { d.sendport(port_b, 0x42); }
void read_a(Driver& d) { d.getport(port_a); }
void nothing(RecordedDriver&) {}
void write_b_first(RecordedDriver& r) { write_b(r.driver); }
void read_a_first(RecordedDriver& r) { read_a(r.driver); }

TEST(LeanBus, WritesOnlyWhatTheLinesDoNotHold) {
  const Timing* lean = &fast_timing;
  const Timing* specified = &fast_timing_on_specified_bus;
  const BusCase cases[] = {
      // Nothing is known of the control register before the first write.
      {"first write", lean, nothing, write_b,
       {"data 42", "control 0c", "control 0d", "control 0c"}},
      {"same register again", lean, write_b_first,
       [](Driver& d) { d.sendport(port_b, 0x43); },
       {"data 43", "control 0d", "control 0c"}},
      {"another register", lean, write_b_first, [](Driver& d) { d.sendport(port_a, 0x55); },
       {"data 55", "control 08", "control 09", "control 08"}},
      // The select releases /RD and turns the lines out in one write, as after any read.
      {"write after a read", lean, read_a_first, write_b,
       {"data 42", "control 0c", "control 0d", "control 0c"}},
      // getport keeps its opening word on either bus: a port that cannot turn its lines
      // around reads 0xFF, not its last byte.
      {"getport", lean, write_b_first, read_a,
       {"word 00ff", "control 28", "control 2a", "wait 2us", "read"}},
      // /RD still low on port A: the lines follow its pins.
      {"getport again", lean, read_a_first, read_a, {"word 00ff", "wait 2us", "read"}},
      // Another port, or the same one again: its control register is not known.
      {"reattached", lean, [](RecordedDriver& r) { write_b(r.driver); r.driver.attach(&r.io); },
       write_b, {"data 42", "control 0c", "control 0d", "control 0c"}},
      {"specified, same register again", specified, write_b_first, write_b,
       {"data 42", "control 0c", "control 0d", "control 0c"}},
      {"specified, getport again", specified, read_a_first, read_a,
       {"word 00ff", "control 28", "control 2a", "wait 2us", "read"}},
  };
  for (const BusCase& c : cases) {
    SCOPED_TRACE(c.name);
    RecordedDriver run(*c.timing);
    c.before(run);
    run.log.events.clear();
    c.run(run.driver);
    EXPECT_EQ(run.accesses(), c.expected);
  }
}

// A byte in the middle of each loop, from one progress call to the next, takes what the
// driver's comments derive: 10 accesses in a read loop, 21 in write_data for a byte with
// its pulse and a chip ready at the first poll, 6 for an erased byte after another.
TEST(LeanBus, EachLoopsByteTakesTheFewestAccesses) {
  const Ops read_loop_byte = {"control 28", "control 2a", "wait 2us", "read",  // port A
                              "data 73", "control 0c", "control 0d", "control 0c",
                              "data 72", "control 0d", "wait 1us", "control 0c"};
  const Ops clock_after_poll = {"data 3b", "control 0c", "control 0d", "control 0c",
                                "data 3a", "control 0d", "wait 1us", "control 0c"};
  const Ops pulse_byte = {"data 12", "control 08", "control 09", "control 08",  // port A
                          "data 38", "control 0c", "control 0d", "control 0c",  // /PROG low
                          "data 3a", "control 0d", "wait 2us", "control 0c",    // /PROG high
                          "control 20", "control 22", "read"};                  // RDY/BSY
  const Ops erased_byte = {"data 3b", "control 0d", "control 0c",
                           "data 3a", "control 0d", "wait 1us", "control 0c"};
  const struct {
    const char* name;
    std::function<void(Driver&, std::span<const std::uint8_t>, const ProgressHook&)> run;
    int byte;
    Ops expected;
  } cases[] = {
      {"verify", [](Driver& d, auto bytes, const auto& hook) { d.verify(bytes, hook); }, 1,
       read_loop_byte},
      {"write_data", [](Driver& d, auto bytes, const auto& hook) { d.write_data(bytes, hook); },
       1, clock_after_poll + pulse_byte},
      {"write_data, erased", [](Driver& d, auto bytes, const auto& hook) { d.write_data(bytes, hook); },
       3, erased_byte},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordedDriver run(fast_timing);
    const std::uint8_t bytes[] = {0x11, 0x12, 0xFF, 0xFF};
    std::vector<std::size_t> marks;
    c.run(run.driver, bytes, [&](int) { marks.push_back(run.log.events.size()); });
    ASSERT_EQ(marks.size(), std::size(bytes));
    const auto at = run.log.events.begin();
    const Ops byte = raw_accesses(std::vector<Event>(at + static_cast<long>(marks[static_cast<std::size_t>(c.byte) - 1]),
                                                     at + static_cast<long>(marks[static_cast<std::size_t>(c.byte)])));
    EXPECT_EQ(byte, c.expected);
  }
}

}  // namespace
}  // namespace velnor::driver::testing
