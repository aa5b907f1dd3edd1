/*
 * Keeps the latches and mode word that register writes set, and answers reads from them or from
 * pin levels the caller passes in.
 */
#include "sim/ppi.h"

namespace velnor::sim {

void Ppi::write(int address, std::uint8_t value) {
  if (address == CONTROL) {
    if (is_mode_word(value)) {
      mode_ = value;
      latch_.fill(0);
      return;
    }
    // Bits 3 to 1 pick the bit, bit 0 its level: 0x0D gives mask 0x40 and sets bit 6.
    const auto bit = static_cast<std::uint8_t>(1u << ((value >> 1) & 0x07));
    auto& c = latch_[PORT_C];
    c = static_cast<std::uint8_t>((value & 0x01) != 0 ? (c | bit) : (c & ~bit));
    return;
  }
  latch_[static_cast<std::size_t>(address)] = value;
}

std::optional<std::uint8_t> Ppi::read(int address, std::uint8_t port_a_pins,
                                      std::uint8_t port_c_pins) const {
  switch (address) {
    case PORT_A: return port_a_output() ? latch_[PORT_A] : port_a_pins;
    case PORT_B: return port_b_output() ? latch_[PORT_B] : std::uint8_t{0xFF};
    case PORT_C: {
      // The halves have separate directions, so one byte can mix latched bits with pin levels.
      const std::uint8_t upper = port_c_upper_output() ? latch_[PORT_C] : port_c_pins;
      const std::uint8_t lower = port_c_lower_output() ? latch_[PORT_C] : port_c_pins;
      return static_cast<std::uint8_t>((upper & 0xF0) | (lower & 0x0F));
    }
    default: break;
  }
  return std::nullopt;
}

}  // namespace velnor::sim
