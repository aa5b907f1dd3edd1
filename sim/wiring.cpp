/*
 * Turns port B's byte into the levels at the chip's pins, and RDY/BSY into port C's byte.
 */
#include "sim/wiring.h"

namespace velnor::sim {
namespace {

// Port B's bits.
constexpr std::uint8_t PORT_B_XTAL1 = 0x01;
constexpr std::uint8_t PORT_B_PROG = 0x02;
constexpr int PORT_B_P3_SHIFT = 2;  // P3.3 P3.4 P3.5 P3.7 in bits 2 to 5
constexpr std::uint8_t PORT_B_RST_HIGH = 0x40;
constexpr std::uint8_t PORT_B_RST_LOW = 0x80;

constexpr std::uint8_t PORT_C_RDY_BSY = 0x01;

}  // namespace

ChipPins pins_from_port_b(std::uint8_t word) {
  ChipPins pins;
  pins.xtal1 = (word & PORT_B_XTAL1) != 0;
  pins.prog = (word & PORT_B_PROG) != 0;
  // The mask drops the RST bits: 94H shifted is 25H, leaving 5, so P3.3 and P3.5 are high.
  pins.p3 = static_cast<std::uint8_t>((word >> PORT_B_P3_SHIFT) & 0x0F);
  // Bit 7 is tested first and so wins over bit 6: C0H gives low, 40H high.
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
