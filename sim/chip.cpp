#include "sim/chip.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace velnor::sim {

namespace {

// The simulated parts, from their data sheets; an empty socket has none of them.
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

// Port B: bit 0 XTAL1, bit 1 /PROG, bits 2-5 P3.3 P3.4 P3.5 P3.7, bits 6-7 the RST/VPP
// switch (bit 7 set: low; bit 6 alone: logic high; neither: 12 V).
ChipPins pins_from_port_b(std::uint8_t word) {
  ChipPins pins;
  pins.xtal1 = (word & 0x01) != 0;
  pins.prog = (word & 0x02) != 0;
  pins.p3 = static_cast<std::uint8_t>((word >> 2) & 0x0F);
  if ((word & 0x80) != 0)
    pins.rst = RstLevel::low;
  else if ((word & 0x40) != 0)
    pins.rst = RstLevel::high;
  else
    pins.rst = RstLevel::vpp;
  return pins;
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

bool is_pulse_mode(ChipMode mode) {
  return mode == ChipMode::write_code || mode == ChipMode::lock_bit1 ||
         mode == ChipMode::lock_bit2 || mode == ChipMode::chip_erase;
}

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

Chip::Chip(ChipType type, ChipDefect defect, ChipContents contents, FaultLog& log)
    : type_(type), defect_(defect), contents_(std::move(contents)), log_(log) {
  contents_.code.resize(chip_size(type_), 0xFF);
}

bool Chip::busy(std::chrono::nanoseconds now) const {
  return present() && (stuck_busy_ || now < busy_until_);
}

bool Chip::rdy_bsy(std::chrono::nanoseconds now) const { return present() && !busy(now); }

std::optional<std::uint8_t> Chip::p1_out(std::chrono::nanoseconds now) const {
  if (!present()) return std::nullopt;
  switch (chip_mode(pins_)) {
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

void Chip::set_pins(const ChipPins& pins, std::uint8_t p1, std::chrono::nanoseconds now) {
  rst_edges(pins);
  xtal1_edge(pins, now);
  prog_edges(pins, p1, now);
  watch_prog_low_no_mode(pins, now);
  pins_ = pins;
}

// Only a rise out of reset starts the counter again; swings between logic high and
// 12 V leave it where it is.
void Chip::rst_edges(const ChipPins& pins) {
  if (pins_.rst == RstLevel::low && pins.rst != RstLevel::low) address_ = 0;
}

void Chip::xtal1_edge(const ChipPins& pins, std::chrono::nanoseconds now) {
  if (pins_.xtal1 || !pins.xtal1) return;
  if (busy(now))
    log_.report(now, FaultKind::pulse_while_busy,
                "XTAL1 pulse at address " + std::to_string(address_) +
                    " before RDY/BSY rose");
  if (present()) address_ = (address_ + 1) % contents_.code.size();
}

// A /PROG low period belongs to the mode it began in; a change of mode while /PROG stays
// low ends it there and starts another.
void Chip::prog_edges(const ChipPins& pins, std::uint8_t p1, std::chrono::nanoseconds now) {
  const ChipMode mode = chip_mode(pins);
  if (!pins_.prog && (pins.prog || mode != pulse_mode_)) end_pulse(p1, now);
  if (!pins.prog && (pins_.prog || mode != pulse_mode_)) {
    pulse_start_ = now;
    pulse_mode_ = mode;
    pulse_refused_ = false;
    if ((mode == ChipMode::write_code || mode == ChipMode::lock_bit1 ||
         mode == ChipMode::lock_bit2) && busy(now)) {
      pulse_refused_ = true;
      log_.report(now, FaultKind::pulse_while_busy,
                  std::string(mode_name(mode)) + " pulse at address " +
                      std::to_string(address_) + " before RDY/BSY rose");
    }
  }
}

void Chip::end_pulse(std::uint8_t p1, std::chrono::nanoseconds now) {
  const ChipMode mode = pulse_mode_;
  pulse_mode_ = ChipMode::none;
  if (!is_pulse_mode(mode) || pulse_refused_) return;
  const auto width = now - pulse_start_;
  const auto minimum = mode == ChipMode::chip_erase ? min_erase_pulse : min_program_pulse;
  if (width < minimum) {
    log_.report(now, FaultKind::short_pulse,
                std::string(mode_name(mode)) + " pulse of " + micros(width) +
                    ", at least " + micros(minimum) + " needed; nothing done");
    return;
  }
  if (!present()) return;
  if (mode == ChipMode::chip_erase)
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
      ++generation_;
    }
    return;
  }
  bool& bit = mode == ChipMode::lock_bit1 ? contents_.lock_bit1 : contents_.lock_bit2;
  if (!bit) {
    bit = true;
    ++generation_;
  }
}

void Chip::erase_pulse() {
  if (defect_ == ChipDefect::noprog) return;
  std::fill(contents_.code.begin(), contents_.code.end(), std::uint8_t{0xFF});
  contents_.lock_bit1 = false;
  contents_.lock_bit2 = false;
  ++generation_;
}

void Chip::start_write_cycle(std::chrono::nanoseconds now) {
  busy_until_ = now + write_time;
  if (defect_ == ChipDefect::busy) stuck_busy_ = true;
}

// A mode word clears port B, so every one puts /PROG low at 12 V for the few
// microseconds until the next port B word: only a longer stay is a fault.
void Chip::watch_prog_low_no_mode(const ChipPins& pins, std::chrono::nanoseconds now) {
  const bool low = !pins.prog && pins.rst == RstLevel::vpp && !is_pulse_mode(chip_mode(pins));
  if (low && !no_mode_low_) {
    no_mode_low_ = true;
    no_mode_low_start_ = now;
  } else if (!low && no_mode_low_) {
    close_prog_low_no_mode(now);
  }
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
