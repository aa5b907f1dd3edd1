#pragma once
// The driver's waits, one table row per timing profile (VELNOR_TIMING), and the bus that
// carries the 8255's accesses. Every operation makes the same 8255 writes and reads in
// the same order in both profiles; the waits differ, and the fast profile of velnor's
// commands carries those accesses on the lean bus (driver.cpp says how).
//
// What the chip needs (AT89C2051 data sheet, programming characteristics): data valid at
// most 1 us after the read mode or address is set (tELQV), XTAL1 high at least 200 ns
// (tIHIL), a /PROG pulse of 1 to 110 us (tGLGH), a byte write cycle of 1.2 ms typical and
// 2.0 ms at most (tWC), a chip erase pulse of at least 10 ms.
#include <chrono>
#include <string_view>

#include "platform/timing_setting.h"

namespace velnor::driver {

using Wait = std::chrono::nanoseconds;

// How the end of a write cycle is waited for: polls of RDY/BSY until one sees it high.
// At a fixed pace the polls follow each other, each timed by its own read wait; a paced
// wait sleeps and polls as the chip's own cycles learnt so far tell (ReadyPace), polling
// at once where the gap would be no longer than a read. The wait gives up after `polls`
// polls when that is set, otherwise once `bound` has passed since it began.
struct ReadyPoll {
  bool paced;
  int polls;
  Wait bound;
};

// How a write or a read of an 8255 register goes over the port. specified: every access
// of the programmer's bus sequences, whatever the port's lines hold already (the standard
// profile, quillet and the full-screen program). lean: the accesses the lines do not
// hold already, and no opening word before a byte's read (velnor's commands, fast).
enum class Bus { specified, lean };

struct Timing {
  std::string_view name;
  Wait bus_read;          // /RD asserted before the data register is read
  Wait ready_read;        // the same for a poll of RDY/BSY
  Wait clock_high;        // XTAL1 high in an increment
  Wait program_pulse;     // /PROG low for one code byte
  Wait reset;             // RST held low in a reset
  Wait signature_settle;  // between the signature's increment and its second read
  Wait erase_pulse;       // /PROG low for a chip erase
  Wait vpp_settle;        // after each step of RST towards the programming voltage
  ReadyPoll ready;
  Bus bus;
};

// standard: each wait a whole number of milliseconds, as on a DOS timer; each ready
//   poll carries its 1 ms read, so 50 polls bound the wait at 50 ms or more.
// fast: a read wait of twice the chip's 1 us, a clock pulse of five times its 200 ns
//   and a /PROG pulse of twice its 1 us minimum, each timed from the bus write that
//   starts it, so that the port accesses since count towards it; no wait before a read
//   of RDY/BSY, a line the chip does not time (the 8255's quarter microsecond from /RD
//   to its data passes within the port access that lowers /RD); the ready wait at the
//   chip's pace, given up after 20 ms (ten times the longest write cycle); an erase
//   pulse of twice the data sheet's 10 ms. The once-per-operation setup waits stay as
//   they are.
namespace timing_table {
constexpr Wait ms(long long n) { return std::chrono::milliseconds(n); }
constexpr Wait us(long long n) { return std::chrono::microseconds(n); }
inline constexpr Timing rows[] = {
  // clang-format off
  // name     read   RDY    XTAL1  /PROG  reset   sign.  erase    VPP    ready: paced polls bound  bus
  {"standard", ms(1), ms(1), ms(1), ms(1), ms(10), ms(2), ms(100), ms(50), {false, 50, ms(0)}, Bus::specified},
  {"fast",     us(2), us(0), us(1), us(2), ms(10), ms(2), ms(20),  ms(50), {true, 0, ms(20)},   Bus::lean},
  // clang-format on
};
}  // namespace timing_table

inline constexpr const auto& timings = timing_table::rows;

inline constexpr const Timing& standard_timing = timings[0];
inline constexpr const Timing& fast_timing = timings[1];

// The fast waits on the specified bus: the fast profile of quillet and the full-screen
// program, which keep their bus sequences whatever the waits.
inline constexpr Timing fast_timing_on_specified_bus = [] {
  Timing timing = fast_timing;
  timing.bus = Bus::specified;
  return timing;
}();

// velnor's commands: the fast profile on the lean bus.
inline const Timing& timing_for(platform::TimingProfile profile) {
  return profile == platform::TimingProfile::fast ? fast_timing : standard_timing;
}

// quillet and the full-screen program: either profile on the specified bus.
inline const Timing& timing_on_specified_bus(platform::TimingProfile profile) {
  return profile == platform::TimingProfile::fast ? fast_timing_on_specified_bus
                                                  : standard_timing;
}

}  // namespace velnor::driver
