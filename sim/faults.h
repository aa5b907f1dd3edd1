#pragma once
// The protocol faults the simulated board notices on its pins: what a real board would
// suffer silently (a bus fight, an undefined latched byte, a damaged chip) is written
// down here with its board time so tests and traces can point at the access.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velnor::sim {

enum class FaultKind {
  contention,          // the port and the 8255 drive the data lines at once
  undriven_strobe,     // /WR rose while nobody drove the data lines
  strobe_with_address, // an 8255 strobe edge in the write that moved A1 A0 or the lines' direction
  short_pulse,         // a write, lock or erase pulse at 12 V shorter than its minimum
  prog_low_no_mode,    // /PROG low at 12 V for more than 1 ms outside any write mode
  pulse_while_busy,    // programming, lock or XTAL1 pulse before RDY/BSY came back
  bad_address,         // an access to no register of the opened port
  vpp_at_end,          // the run ended with 12 V on RST/VPP
  // The data sheet's programming minimums, each named by its symbol there:
  data_setup,          // P1 changed less than tDVGL before /PROG fell to write a byte
  data_hold,           // P1 changed less than tGHDX after /PROG rose from writing a byte
  vpp_setup,           // a write or lock pulse began less than tSHGL after 12 V came
  vpp_hold,            // 12 V went less than tGHSL after a write or lock pulse ended
  clock_after_ready,   // XTAL1 rose less than tBHIH after RDY/BSY did
  short_clock,         // XTAL1 high for less than tIHIL
  early_read,          // P1 read less than tELQV after the mode or address changed
};

std::string_view fault_kind_name(FaultKind kind);

struct ProtocolFault {
  std::chrono::nanoseconds time;  // board time
  FaultKind kind;
  std::string text;
};

// One line per fault for a trace: board time and text.
using FaultSink = std::function<void(std::chrono::nanoseconds, std::string_view)>;

class FaultLog {
 public:
  void report(std::chrono::nanoseconds time, FaultKind kind, std::string text);
  const std::vector<ProtocolFault>& faults() const { return faults_; }
  std::size_t count(FaultKind kind) const;
  void set_sink(FaultSink sink) { sink_ = std::move(sink); }
  // The end-of-run summary: a count line, then the first faults one per line.
  std::string summary() const;

 private:
  std::vector<ProtocolFault> faults_;
  FaultSink sink_;
};

// "12.345678 ms" style board time for messages.
std::string format_time(std::chrono::nanoseconds time);

}  // namespace velnor::sim
