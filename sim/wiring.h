#pragma once
// The programmer board's wiring, decoded in this one place for the simulated board and
// the waveform trace: the PC parallel port's control register onto the 8255's strobes
// and address lines, the 8255's port B onto the chip's pins, and RDY/BSY onto port C.
//
// The driver keeps its own encoding of the same wiring (its select values and control
// words), and the simulator never uses it: each is the other's independent check, as
// with the chips' facts, which the simulator keeps apart from the driver's device table.
#include <cstdint>

#include "sim/chip.h"

namespace velnor::sim {

// The control register's bits.
namespace control_bits {
inline constexpr std::uint8_t strobe = 0x01;     // nStrobe
inline constexpr std::uint8_t autofd = 0x02;     // nAutoFd
inline constexpr std::uint8_t init = 0x04;       // nInit
inline constexpr std::uint8_t select_in = 0x08;  // nSelectIn
inline constexpr std::uint8_t data_in = 0x20;    // the direction bit
}  // namespace control_bits

// What a control register value puts on the board. The port inverts nStrobe (pin 1),
// nAutoFd (pin 14) and nSelectIn (pin 17) and leaves nInit (pin 16) as written.
struct ControlLines {
  bool wr = false;       // 8255 /WR asserted: nStrobe low
  bool rd = false;       // 8255 /RD asserted: nAutoFd low
  int a1 = 1;            // 8255 A1: nSelectIn
  int a0 = 0;            // 8255 A0: nInit
  bool data_in = false;  // the port's data lines are inputs (in its byte mode only)

  // The 8255 register on A1 A0 (Ppi::PORT_A ... Ppi::CONTROL).
  int ppi_register() const { return a1 * 2 + a0; }
};

// Decoded once for each write of the control register, on the path of every access.
constexpr ControlLines control_lines(std::uint8_t control) {
  ControlLines lines;
  lines.wr = (control & control_bits::strobe) != 0;
  lines.rd = (control & control_bits::autofd) != 0;
  lines.a1 = (control & control_bits::select_in) != 0 ? 0 : 1;
  lines.a0 = (control & control_bits::init) != 0 ? 1 : 0;
  lines.data_in = (control & control_bits::data_in) != 0;
  return lines;
}

// Whether a write of the control register from `old` to `now` has a strobe edge (/WR
// either way, /RD falling) in the write that moves A1 A0 or the data lines' direction.
constexpr bool strobe_edge_with_move(std::uint8_t old, std::uint8_t now) {
  const auto changed = static_cast<std::uint8_t>(old ^ now);
  const bool moved =
      (changed & (control_bits::select_in | control_bits::init | control_bits::data_in)) != 0;
  const bool edge = (changed & control_bits::strobe) != 0 ||
                    (now & ~old & control_bits::autofd) != 0;
  return moved && edge;
}

// Port B: bit 0 XTAL1, bit 1 /PROG, bits 2-5 P3.3 P3.4 P3.5 P3.7, bits 6-7 the RST/VPP
// switch (bit 7 set: low; bit 6 alone: logic high; neither: 12 V).
ChipPins pins_from_port_b(std::uint8_t word);

// Port C's pins: bit 0 is RDY/BSY, nothing else is connected.
std::uint8_t port_c_pins(bool rdy_bsy);

}  // namespace velnor::sim
