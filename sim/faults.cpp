/*
 * Keeps reported protocol faults in arrival order and turns them into text in two ways: one line
 * at once to a sink, if one is set, and a capped summary built from the stored list. The cap
 * limits only what is printed; the list itself keeps every fault, so counts stay exact.
 */
#include "sim/faults.h"

#include <algorithm>
#include <cstdio>

namespace velnor::sim {

std::string_view fault_kind_name(FaultKind kind) {
  switch (kind) {
    case FaultKind::contention: return "contention";
    case FaultKind::undriven_strobe: return "undriven strobe";
    case FaultKind::strobe_with_address: return "strobe with address";
    case FaultKind::short_pulse: return "short pulse";
    case FaultKind::prog_low_no_mode: return "/PROG low at 12 V outside a write mode";
    case FaultKind::pulse_while_busy: return "pulse while busy";
    case FaultKind::bad_address: return "bad address";
    case FaultKind::vpp_at_end: return "12 V at end";
    case FaultKind::data_setup: return "data setup";
    case FaultKind::data_hold: return "data hold";
    case FaultKind::vpp_setup: return "VPP setup";
    case FaultKind::vpp_hold: return "VPP hold";
    case FaultKind::clock_after_ready: return "clock after ready";
    case FaultKind::short_clock: return "short clock";
    case FaultKind::early_read: return "early read";
  }
  // Reached only by a value that is no enumerator; the switch has no default.
  return "unknown";
}

std::string format_time(std::chrono::nanoseconds time) {
  char text[48];
  // The count is in nanoseconds, so six decimals of a millisecond show each one: 12345678 ns gives
  // "12.345678 ms".
  std::snprintf(text, sizeof text, "%.6f ms", static_cast<double>(time.count()) / 1e6);
  return text;
}

void FaultLog::report(std::chrono::nanoseconds time, FaultKind kind, std::string text) {
  faults_.push_back({time, kind, std::move(text)});
  // The fault is stored before the sink hears of it, and its text is read back from the list
  // because the parameter has been moved from.
  if (sink_) {
    const auto& fault = faults_.back();
    sink_(time, "sim fault: " + std::string(fault_kind_name(kind)) + ": " + fault.text);
  }
}

std::size_t FaultLog::count(FaultKind kind) const {
  return static_cast<std::size_t>(std::count_if(
      faults_.begin(), faults_.end(), [kind](const ProtocolFault& f) { return f.kind == kind; }));
}

std::string FaultLog::summary() const {
  // A runaway loop can log thousands; the first few say what went wrong.
  constexpr std::size_t shown = 20;
  std::string out = "velnor: simulated board saw " + std::to_string(faults_.size()) +
                    (faults_.size() == 1 ? " protocol fault\n" : " protocol faults\n");
  for (std::size_t i = 0; i < faults_.size() && i < shown; ++i) {
    const auto& f = faults_[i];
    out += "  at " + format_time(f.time) + ": " + std::string(fault_kind_name(f.kind)) +
           ": " + f.text + "\n";
  }
  // With 23 faults, 20 are printed and this line says "... and 3 more".
  if (faults_.size() > shown)
    out += "  ... and " + std::to_string(faults_.size() - shown) + " more\n";
  return out;
}

}  // namespace velnor::sim
