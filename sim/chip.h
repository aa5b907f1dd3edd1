#pragma once
// The AT89C1051/2051/4051 in its flash programming modes, as the data sheets give them,
// seen from its pins: RST/VPP, P3.2 (/PROG), P3.3 to P3.7, XTAL1, P1 and RDY/BSY (P3.1).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/faults.h"

namespace velnor::sim {

enum class ChipType { none, at89c1051, at89c2051, at89c4051 };

// What the socket holds besides a working chip.
enum class ChipDefect {
  none,
  busy,    // RDY/BSY never rises again after a programming or lock pulse
  noprog,  // pulses change nothing, as with a dead programming voltage
};

std::size_t chip_size(ChipType type);         // 0 for an empty socket
std::uint8_t chip_signature1(ChipType type);  // the byte at signature address 1
std::string_view chip_name(ChipType type);    // "AT89C2051"; "empty socket"
std::string_view chip_digits(ChipType type);  // "2051"; "none"
// The type whose chip_digits these are ("none" too); nothing for any other text.
std::optional<ChipType> chip_from_digits(std::string_view digits);
// "1051|2051|4051|none": every chip_digits, for the chip= option's form.
std::string chip_option_values();

enum class RstLevel { low, high, vpp };

struct ChipPins {
  RstLevel rst = RstLevel::low;
  bool prog = true;    // /PROG level: true is high
  bool xtal1 = false;
  std::uint8_t p3 = 0;  // bit 0 P3.3, bit 1 P3.4, bit 2 P3.5, bit 3 P3.7
};

enum class ChipMode { none, write_code, read_code, lock_bit1, lock_bit2, chip_erase, read_signature };

ChipMode chip_mode(const ChipPins& pins);

// The code memory and lock bits: what outlives a run in the state file.
struct ChipContents {
  std::vector<std::uint8_t> code;  // chip_size bytes
  bool lock_bit1 = false;          // no further programming
  bool lock_bit2 = false;          // code reads give 0xFF
};

ChipContents erased_contents(ChipType type);

// The AT89C2051 data sheet's flash programming characteristics (0 to 70 C, VCC 5 V
// +-10 %), the same for the 1051 and 4051: what the chip needs and the model checks.
// The /PROG maximum of 110 us is not checked: the 1 ms pulse the programmer has always
// given is kept, and chips take it.
namespace data_sheet {
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
inline constexpr nanoseconds data_setup = microseconds(1);     // tDVGL: P1 to /PROG low
inline constexpr nanoseconds data_hold = microseconds(1);      // tGHDX: P1 after /PROG high
inline constexpr nanoseconds vpp_setup = microseconds(10);     // tSHGL: 12 V to /PROG low
inline constexpr nanoseconds vpp_hold = microseconds(10);      // tGHSL: 12 V after /PROG high
inline constexpr nanoseconds program_pulse = microseconds(1);  // tGLGH minimum
inline constexpr nanoseconds output_valid = microseconds(1);   // tELQV: mode/address to P1
inline constexpr nanoseconds ready_to_clock = microseconds(1);  // tBHIH: RDY/BSY, XTAL1
inline constexpr nanoseconds clock_high = nanoseconds(200);    // tIHIL: XTAL1 high
inline constexpr nanoseconds erase_pulse = milliseconds(10);   // 12 V and /PROG low together
inline constexpr nanoseconds typical_write = microseconds(1200);  // tWC typical
inline constexpr nanoseconds longest_write = microseconds(2000);  // tWC maximum
}  // namespace data_sheet

// How long RDY/BSY stays low after each write or lock pulse: a time drawn for each
// cycle, evenly between the two bounds in whole microseconds, from a generator that
// starts at `seed` so that a run repeats exactly. Equal bounds give that time to every
// cycle.
struct WriteCycle {
  std::chrono::microseconds shortest =
      std::chrono::duration_cast<std::chrono::microseconds>(data_sheet::typical_write);
  std::chrono::microseconds longest = shortest;
  std::uint64_t seed = 1;
  bool operator==(const WriteCycle&) const = default;
};

// What of a chip's contents changed: the code addresses [from, to) and the lock bits.
struct ContentChanges {
  std::size_t from = 0;
  std::size_t to = 0;
  bool lock_bits = false;
  bool any() const { return from < to || lock_bits; }
};

class Chip {
 public:
  // How long /PROG may sit low at 12 V outside a write mode: far more than the few
  // microseconds a mode word (which clears port B) lasts before the next port B word.
  static constexpr std::chrono::nanoseconds max_prog_low_no_mode = std::chrono::milliseconds(1);

  Chip(ChipType type, ChipDefect defect, ChipContents contents, FaultLog& log,
       WriteCycle write_cycle = {});

  // New pin levels at board time `now`; `p1` is what the board puts on P1 (sampled at
  // the end of a programming pulse). Edges are found against the previous levels.
  void set_pins(const ChipPins& pins, std::uint8_t p1, std::chrono::nanoseconds now);
  // P1 as the chip drives it; nothing outside the two read modes at logic-high RST.
  // Within tELQV of a change of mode or address it still shows what it showed before.
  std::optional<std::uint8_t> p1_out(std::chrono::nanoseconds now) const;
  // The board reads P1 at `now`: a read within tELQV of a change is a fault.
  void p1_read(std::chrono::nanoseconds now);
  bool rdy_bsy(std::chrono::nanoseconds now) const;
  // End of the run: faults that only the end can tell.
  void finish(std::chrono::nanoseconds now);

  ChipType type() const { return type_; }
  // The write cycle of the last write or lock pulse; before any, the shortest.
  std::chrono::nanoseconds write_time() const { return write_time_; }
  // Every write cycle begun so far, and their sum: the time the chip itself needed.
  std::uint64_t write_cycles() const { return write_cycles_; }
  std::chrono::nanoseconds write_time_total() const { return write_time_total_; }
  const ChipPins& pins() const { return pins_; }
  std::size_t address() const { return address_; }
  ChipContents& contents() { return contents_; }
  const ChipContents& contents() const { return contents_; }
  // What changed since the last take, so that the board stores only that: a byte
  // programmed is one address, whatever the chip's size.
  bool changed() const { return changes_.any(); }
  ContentChanges take_changes() { return std::exchange(changes_, {}); }

 private:
  bool present() const { return type_ != ChipType::none; }
  bool busy(std::chrono::nanoseconds now) const;
  std::optional<std::uint8_t> settled_p1(std::chrono::nanoseconds now) const;
  void rst_edges(const ChipPins& pins);
  void vpp_rise(const ChipPins& pins, std::chrono::nanoseconds now);
  void vpp_fall(const ChipPins& pins, std::chrono::nanoseconds now);
  void xtal1_edges(const ChipPins& pins, std::chrono::nanoseconds now);
  void prog_edges(const ChipPins& pins, ChipMode mode, std::uint8_t p1,
                  std::chrono::nanoseconds now);
  void start_pulse(ChipMode mode, std::chrono::nanoseconds now);
  void end_pulse(std::uint8_t p1, std::chrono::nanoseconds now);
  void program_pulse(ChipMode mode, std::uint8_t p1, std::chrono::nanoseconds now);
  void erase_pulse();
  void code_changed(std::size_t from, std::size_t to);
  void p1_change(std::uint8_t p1, std::chrono::nanoseconds now);
  void watch_output(ChipMode mode, std::size_t address_before,
                    std::optional<std::uint8_t> shown_before, std::chrono::nanoseconds now);
  void watch_prog_low_no_mode(const ChipPins& pins, ChipMode mode, std::chrono::nanoseconds now);
  void close_prog_low_no_mode(std::chrono::nanoseconds now);
  void start_write_cycle(std::chrono::nanoseconds now);
  std::chrono::nanoseconds draw_write_time();
  void too_soon(FaultKind kind, std::string_view what, std::chrono::nanoseconds took,
                std::chrono::nanoseconds needed, std::chrono::nanoseconds now);

  ChipType type_;
  ChipDefect defect_;
  ChipContents contents_;
  FaultLog& log_;
  WriteCycle write_cycle_;
  std::uint64_t draws_;  // the generator's state
  std::chrono::nanoseconds write_time_;
  std::uint64_t write_cycles_ = 0;
  std::chrono::nanoseconds write_time_total_{0};
  ChipPins pins_;
  ChipMode mode_ = chip_mode(ChipPins{});  // the mode of pins_
  std::size_t address_ = 0;
  ContentChanges changes_;

  std::chrono::nanoseconds busy_until_{0};
  bool stuck_busy_ = false;
  std::uint8_t last_written_ = 0xFF;

  // The /PROG low period in progress: its mode and start; a pulse that began while the
  // chip was busy is ignored by the chip.
  std::chrono::nanoseconds pulse_start_{0};
  ChipMode pulse_mode_ = ChipMode::none;
  bool pulse_refused_ = false;

  bool no_mode_low_ = false;
  std::chrono::nanoseconds no_mode_low_start_{0};

  // The data sheet's minimums are measured from these; the flags say which apply.
  std::uint8_t p1_ = 0xFF;  // P1 as the board last put it
  std::chrono::nanoseconds p1_since_{0};
  std::chrono::nanoseconds vpp_since_{0};
  std::chrono::nanoseconds pulse_end_{0};
  bool data_hold_open_ = false;  // a byte's pulse ended; P1 must stay a while
  bool vpp_hold_open_ = false;   // a write or lock pulse ended; 12 V must stay a while
  std::chrono::nanoseconds xtal1_rise_{0};
  bool wrote_ever_ = false;      // a write cycle has run, so RDY/BSY has risen at its end
  // What P1 showed before its last change of mode or address, until tELQV after it.
  std::optional<std::uint8_t> shown_before_;
  std::chrono::nanoseconds output_change_{0};
  bool output_settling_ = false;
};

}  // namespace velnor::sim
