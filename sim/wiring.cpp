/*
 * Pure translations between register bytes and board signals, with no state kept between calls. A
 * control byte becomes the 8255's strobes and address, a port B byte becomes the chip's pins, and
 * the chip's ready line becomes a port C byte. The bit positions are named once at the top, and
 * the functions use only those names.
 */
#include "sim/wiring.h"

namespace velnor::sim {
namespace {

// The control register's bits.
constexpr std::uint8_t CONTROL_STROBE = 0x01;     // nStrobe
constexpr std::uint8_t CONTROL_AUTOFD = 0x02;     // nAutoFd
constexpr std::uint8_t CONTROL_INIT = 0x04;       // nInit
constexpr std::uint8_t CONTROL_SELECT_IN = 0x08;  // nSelectIn
constexpr std::uint8_t CONTROL_DATA_IN = 0x20;    // the direction bit

// Port B's bits.
constexpr std::uint8_t PORT_B_XTAL1 = 0x01;
constexpr std::uint8_t PORT_B_PROG = 0x02;
constexpr int PORT_B_P3_SHIFT = 2;  // P3.3 P3.4 P3.5 P3.7 in bits 2 to 5
constexpr std::uint8_t PORT_B_RST_HIGH = 0x40;
constexpr std::uint8_t PORT_B_RST_LOW = 0x80;

constexpr std::uint8_t PORT_C_RDY_BSY = 0x01;

}  // namespace

ControlLines control_lines(std::uint8_t control) {
  ControlLines lines;
  lines.wr = (control & CONTROL_STROBE) != 0;
  lines.rd = (control & CONTROL_AUTOFD) != 0;
  // A1 comes through an inverted pin and A0 does not: control 0x00 gives A1 = 1, A0 = 0, register
  // 2, and 0x0C gives A1 = 0, A0 = 1, register 1.
  lines.a1 = (control & CONTROL_SELECT_IN) != 0 ? 0 : 1;
  lines.a0 = (control & CONTROL_INIT) != 0 ? 1 : 0;
  lines.data_in = (control & CONTROL_DATA_IN) != 0;
  return lines;
}

ChipPins pins_from_port_b(std::uint8_t word) {
  ChipPins pins;
  pins.xtal1 = (word & PORT_B_XTAL1) != 0;
  pins.prog = (word & PORT_B_PROG) != 0;
  pins.p3 = static_cast<std::uint8_t>((word >> PORT_B_P3_SHIFT) & 0x0F);
  // Bit 7 is judged first, so 0xC0 is low. A byte of 0x00 means the programming voltage, not an
  // idle pin.
  if ((word & PORT_B_RST_LOW) != 0)
    pins.rst = RstLevel::low;
  else if ((word & PORT_B_RST_HIGH) != 0)
    pins.rst = RstLevel::high;
  else
    pins.rst = RstLevel::vpp;
  return pins;
}

std::uint8_t port_c_pins(bool rdy_bsy) { return rdy_bsy ? PORT_C_RDY_BSY : std::uint8_t{0}; }

}  // namespace velnor::sim
