#include "sim/chip.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace velnor::sim {

namespace {

// The simulated parts, from their data sheets; an empty socket has none of them. Kept
// apart from the driver's device table, so that a mistake in either shows against the
// other.
struct ChipFacts {
  ChipType type;
  std::size_t size;
  std::uint8_t signature1;
  std::string_view name;
  std::string_view digits;
};

constexpr ChipFacts chip_facts[] = {
    {ChipType::at89c1051, 1024, 0x11, "AT89C1051", "1051"},
    {ChipType::at89c2051, 2048, 0x21, "AT89C2051", "2051"},
    {ChipType::at89c4051, 4096, 0x41, "AT89C4051", "4051"},
};

constexpr ChipFacts empty_socket{ChipType::none, 0, 0xFF, "empty socket", "none"};

const ChipFacts& facts(ChipType type) {
  for (const ChipFacts& chip : chip_facts)
    if (chip.type == type) return chip;
  return empty_socket;
}

}  // namespace

std::size_t chip_size(ChipType type) { return facts(type).size; }

std::uint8_t chip_signature1(ChipType type) { return facts(type).signature1; }

std::string_view chip_name(ChipType type) { return facts(type).name; }

std::string_view chip_digits(ChipType type) { return facts(type).digits; }

std::optional<ChipType> chip_from_digits(std::string_view digits) {
  if (digits == empty_socket.digits) return ChipType::none;
  for (const ChipFacts& chip : chip_facts)
    if (chip.digits == digits) return chip.type;
  return std::nullopt;
}

std::string chip_option_values() {
  std::string values;
  for (const ChipFacts& chip : chip_facts) {
    values += chip.digits;
    values += '|';
  }
  values += empty_socket.digits;
  return values;
}

// The data sheets' flash programming modes, P3.3 P3.4 P3.5 P3.7 as bits 0 to 3.
ChipMode chip_mode(const ChipPins& pins) {
  if (pins.rst == RstLevel::vpp) {
    switch (pins.p3) {
      case 0x0E: return ChipMode::write_code;  // L H H H
      case 0x0F: return ChipMode::lock_bit1;   // H H H H
      case 0x03: return ChipMode::lock_bit2;   // H H L L
      case 0x01: return ChipMode::chip_erase;  // H L L L
      default: return ChipMode::none;
    }
  }
  if (pins.rst == RstLevel::high) {
    if (pins.p3 == 0x0C) return ChipMode::read_code;       // L L H H
    if (pins.p3 == 0x00) return ChipMode::read_signature;  // L L L L
  }
  return ChipMode::none;
}

namespace {

// The pulses that start a write cycle, with 12 V setup and hold around them.
bool writes_or_locks(ChipMode mode) {
  return mode == ChipMode::write_code || mode == ChipMode::lock_bit1 ||
         mode == ChipMode::lock_bit2;
}

bool is_pulse_mode(ChipMode mode) { return writes_or_locks(mode) || mode == ChipMode::chip_erase; }

std::string_view mode_name(ChipMode mode) {
  switch (mode) {
    case ChipMode::write_code: return "write code data";
    case ChipMode::lock_bit1: return "write lock bit 1";
    case ChipMode::lock_bit2: return "write lock bit 2";
    case ChipMode::chip_erase: return "chip erase";
    case ChipMode::read_code: return "read code data";
    case ChipMode::read_signature: return "read signature";
    case ChipMode::none: break;
  }
  return "no mode";
}

std::string micros(std::chrono::nanoseconds d) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f us", static_cast<double>(d.count()) / 1e3);
  return text;
}

}  // namespace

ChipContents erased_contents(ChipType type) {
  ChipContents contents;
  contents.code.assign(chip_size(type), 0xFF);
  return contents;
}

Chip::Chip(ChipType type, ChipDefect defect, ChipContents contents, FaultLog& log,
           WriteCycle write_cycle)
    : type_(type),
      defect_(defect),
      contents_(std::move(contents)),
      log_(log),
      write_cycle_(write_cycle),
      draws_(write_cycle.seed),
      write_time_(write_cycle.shortest) {
  contents_.code.resize(chip_size(type_), 0xFF);
}

bool Chip::busy(std::chrono::nanoseconds now) const {
  return present() && (stuck_busy_ || now < busy_until_);
}

bool Chip::rdy_bsy(std::chrono::nanoseconds now) const { return present() && !busy(now); }

std::optional<std::uint8_t> Chip::settled_p1(std::chrono::nanoseconds now) const {
  if (!present()) return std::nullopt;
  switch (mode_) {
    case ChipMode::read_code: {
      std::uint8_t value = contents_.lock_bit2 ? 0xFF : contents_.code[address_];
      // Data polling: until the write cycle ends P1.7 shows the complement of the bit
      // being written.
      if (busy(now))
        value = static_cast<std::uint8_t>((value & 0x7F) | (~last_written_ & 0x80));
      return value;
    }
    case ChipMode::read_signature:
      if (address_ == 0) return std::uint8_t{0x1E};
      if (address_ == 1) return chip_signature1(type_);
      return std::uint8_t{0xFF};
    default: break;
  }
  return std::nullopt;
}

std::optional<std::uint8_t> Chip::p1_out(std::chrono::nanoseconds now) const {
  if (output_settling_ && now - output_change_ < data_sheet::output_valid) return shown_before_;
  return settled_p1(now);
}

void Chip::p1_read(std::chrono::nanoseconds now) {
  if (!present() || !output_settling_) return;
  const auto since = now - output_change_;
  if (since < data_sheet::output_valid && (shown_before_ || settled_p1(now)))
    too_soon(FaultKind::early_read, "P1 read after the mode or address changed: after",
             since, data_sheet::output_valid, now);
}

void Chip::too_soon(FaultKind kind, std::string_view what, std::chrono::nanoseconds took,
                    std::chrono::nanoseconds needed, std::chrono::nanoseconds now) {
  log_.report(now, kind,
              std::string(what) + " " + micros(took) + ", at least " + micros(needed) +
                  " needed");
}

// The order matters where several pins change at one instant: a /PROG fall sees the 12 V
// and the P1 of the same instant as just come, a /PROG rise sees them as going at once.
// The new mode is worked out once, and what P1 showed before only where the mode or the
// address can change: an XTAL1 rise, a rise out of reset.
void Chip::set_pins(const ChipPins& pins, std::uint8_t p1, std::chrono::nanoseconds now) {
  const ChipMode mode = chip_mode(pins);
  const std::size_t address_before = address_;
  const bool output_may_change = mode != mode_ || (!pins_.xtal1 && pins.xtal1) ||
                                 (pins_.rst == RstLevel::low && pins.rst != RstLevel::low);
  const std::optional<std::uint8_t> shown_before =
      output_may_change ? p1_out(now) : std::nullopt;
  const bool p1_changed = p1 != p1_;
  if (p1_changed) p1_since_ = now;
  vpp_rise(pins, now);
  rst_edges(pins);
  xtal1_edges(pins, now);
  prog_edges(pins, mode, p1, now);
  if (p1_changed) p1_change(p1, now);
  vpp_fall(pins, now);
  watch_prog_low_no_mode(pins, mode, now);
  watch_output(mode, address_before, shown_before, now);
  pins_ = pins;
  mode_ = mode;
}

// Only a rise out of reset starts the counter again; swings between logic high and
// 12 V leave it where it is.
void Chip::rst_edges(const ChipPins& pins) {
  if (pins_.rst == RstLevel::low && pins.rst != RstLevel::low) address_ = 0;
}

void Chip::vpp_rise(const ChipPins& pins, std::chrono::nanoseconds now) {
  if (pins_.rst != RstLevel::vpp && pins.rst == RstLevel::vpp) vpp_since_ = now;
}

void Chip::vpp_fall(const ChipPins& pins, std::chrono::nanoseconds now) {
  if (pins_.rst != RstLevel::vpp || pins.rst == RstLevel::vpp) return;
  if (vpp_hold_open_ && now - pulse_end_ < data_sheet::vpp_hold)
    too_soon(FaultKind::vpp_hold, "12 V left RST/VPP after the pulse ended:", now - pulse_end_,
             data_sheet::vpp_hold, now);
  vpp_hold_open_ = false;
}

void Chip::p1_change(std::uint8_t p1, std::chrono::nanoseconds now) {
  p1_ = p1;
  if (data_hold_open_ && now - pulse_end_ < data_sheet::data_hold)
    too_soon(FaultKind::data_hold,
             "P1 changed after the pulse at address " + std::to_string(address_) + " ended:",
             now - pulse_end_, data_sheet::data_hold, now);
  data_hold_open_ = false;
}

void Chip::xtal1_edges(const ChipPins& pins, std::chrono::nanoseconds now) {
  if (pins_.xtal1 && !pins.xtal1 && now - xtal1_rise_ < data_sheet::clock_high)
    too_soon(FaultKind::short_clock,
             "XTAL1 high at address " + std::to_string(address_) + " for", now - xtal1_rise_,
             data_sheet::clock_high, now);
  if (pins_.xtal1 || !pins.xtal1) return;
  xtal1_rise_ = now;
  if (busy(now))
    log_.report(now, FaultKind::pulse_while_busy,
                "XTAL1 pulse at address " + std::to_string(address_) +
                    " before RDY/BSY rose");
  else if (present() && wrote_ever_ && now - busy_until_ < data_sheet::ready_to_clock)
    too_soon(FaultKind::clock_after_ready,
             "XTAL1 rose at address " + std::to_string(address_) + " after RDY/BSY:",
             now - busy_until_, data_sheet::ready_to_clock, now);
  if (present()) address_ = (address_ + 1) % contents_.code.size();
}

// A /PROG low period belongs to the mode it began in; a change of mode while /PROG stays
// low ends it there and starts another.
void Chip::prog_edges(const ChipPins& pins, ChipMode mode, std::uint8_t p1,
                      std::chrono::nanoseconds now) {
  if (!pins_.prog && (pins.prog || mode != pulse_mode_)) end_pulse(p1, now);
  if (!pins.prog && (pins_.prog || mode != pulse_mode_)) start_pulse(mode, now);
}

// The erase is timed by how long 12 V and /PROG low overlap (its pulse, since its mode
// needs 12 V), not by the setup and hold around a write pulse.
void Chip::start_pulse(ChipMode mode, std::chrono::nanoseconds now) {
  pulse_start_ = now;
  pulse_mode_ = mode;
  pulse_refused_ = false;
  if (!writes_or_locks(mode)) return;
  if (busy(now)) {
    pulse_refused_ = true;
    log_.report(now, FaultKind::pulse_while_busy,
                std::string(mode_name(mode)) + " pulse at address " +
                    std::to_string(address_) + " before RDY/BSY rose");
    return;
  }
  if (now - vpp_since_ < data_sheet::vpp_setup)
    too_soon(FaultKind::vpp_setup, std::string(mode_name(mode)) + " pulse began after 12 V came:",
             now - vpp_since_, data_sheet::vpp_setup, now);
  if (mode == ChipMode::write_code && now - p1_since_ < data_sheet::data_setup)
    too_soon(FaultKind::data_setup,
             "write pulse at address " + std::to_string(address_) + " began after P1 changed:",
             now - p1_since_, data_sheet::data_setup, now);
}

void Chip::end_pulse(std::uint8_t p1, std::chrono::nanoseconds now) {
  const ChipMode mode = pulse_mode_;
  pulse_mode_ = ChipMode::none;
  if (!is_pulse_mode(mode) || pulse_refused_) return;
  if (writes_or_locks(mode)) {
    pulse_end_ = now;
    vpp_hold_open_ = true;
    data_hold_open_ = mode == ChipMode::write_code;
  }
  const auto width = now - pulse_start_;
  const bool erase = mode == ChipMode::chip_erase;
  const auto minimum = erase ? data_sheet::erase_pulse : data_sheet::program_pulse;
  if (width < minimum) {
    log_.report(now, FaultKind::short_pulse,
                std::string(mode_name(mode)) +
                    (erase ? " with 12 V and /PROG low together for " : " pulse of ") +
                    micros(width) + ", at least " + micros(minimum) + " needed; nothing done");
    return;
  }
  if (!present()) return;
  if (erase)
    erase_pulse();
  else
    program_pulse(mode, p1, now);
}

void Chip::program_pulse(ChipMode mode, std::uint8_t p1, std::chrono::nanoseconds now) {
  start_write_cycle(now);
  if (defect_ == ChipDefect::noprog) return;
  if (mode == ChipMode::write_code) {
    last_written_ = p1;
    if (contents_.lock_bit1) return;
    auto& cell = contents_.code[address_];
    const auto programmed = static_cast<std::uint8_t>(cell & p1);  // flash only clears bits
    if (programmed != cell) {
      cell = programmed;
      code_changed(address_, address_ + 1);
    }
    return;
  }
  bool& bit = mode == ChipMode::lock_bit1 ? contents_.lock_bit1 : contents_.lock_bit2;
  if (!bit) {
    bit = true;
    changes_.lock_bits = true;
  }
}

void Chip::erase_pulse() {
  if (defect_ == ChipDefect::noprog) return;
  std::fill(contents_.code.begin(), contents_.code.end(), std::uint8_t{0xFF});
  contents_.lock_bit1 = false;
  contents_.lock_bit2 = false;
  code_changed(0, contents_.code.size());
  changes_.lock_bits = true;
}

void Chip::code_changed(std::size_t from, std::size_t to) {
  if (changes_.from < changes_.to) {
    from = std::min(from, changes_.from);
    to = std::max(to, changes_.to);
  }
  changes_.from = from;
  changes_.to = to;
}

// splitmix64: the same draws from the same seed on every machine and standard library.
std::chrono::nanoseconds Chip::draw_write_time() {
  const auto span =
      static_cast<std::uint64_t>((write_cycle_.longest - write_cycle_.shortest).count());
  if (span == 0) return write_cycle_.shortest;
  std::uint64_t z = (draws_ += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z ^= z >> 31;
  return write_cycle_.shortest +
         std::chrono::microseconds(static_cast<std::int64_t>(z % (span + 1)));
}

void Chip::start_write_cycle(std::chrono::nanoseconds now) {
  write_time_ = draw_write_time();
  ++write_cycles_;
  write_time_total_ += write_time_;
  busy_until_ = now + write_time_;
  wrote_ever_ = true;
  if (defect_ == ChipDefect::busy) stuck_busy_ = true;
}

// A mode word clears port B, so every one puts /PROG low at 12 V for the few
// microseconds until the next port B word: only a longer stay is a fault.
void Chip::watch_prog_low_no_mode(const ChipPins& pins, ChipMode mode,
                                  std::chrono::nanoseconds now) {
  const bool low = !pins.prog && pins.rst == RstLevel::vpp && !is_pulse_mode(mode);
  if (low && !no_mode_low_) {
    no_mode_low_ = true;
    no_mode_low_start_ = now;
  } else if (!low && no_mode_low_) {
    close_prog_low_no_mode(now);
  }
}

// A read within tELQV of a change of mode or address still gets what P1 showed before it.
void Chip::watch_output(ChipMode mode, std::size_t address_before,
                        std::optional<std::uint8_t> shown_before, std::chrono::nanoseconds now) {
  if (mode == mode_ && address_ == address_before) return;
  shown_before_ = shown_before;
  output_change_ = now;
  output_settling_ = true;
}

void Chip::close_prog_low_no_mode(std::chrono::nanoseconds now) {
  no_mode_low_ = false;
  const auto held = now - no_mode_low_start_;
  if (held > max_prog_low_no_mode)
    log_.report(now, FaultKind::prog_low_no_mode,
                "/PROG held low with 12 V on RST/VPP in no write, lock or erase mode for " +
                    micros(held) + " from " + format_time(no_mode_low_start_));
}

void Chip::finish(std::chrono::nanoseconds now) {
  if (no_mode_low_) {
    close_prog_low_no_mode(now);
    // Still low: any later stretch is measured from here.
    no_mode_low_ = true;
    no_mode_low_start_ = now;
  }
  if (pins_.rst == RstLevel::vpp)
    log_.report(now, FaultKind::vpp_at_end, "the run ended with 12 V on RST/VPP");
}

}  // namespace velnor::sim
