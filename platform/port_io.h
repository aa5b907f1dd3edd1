#pragma once
// The narrow I/O interface the programmer driver talks through. Addresses are the PC's
// register addresses (base, base + 1, base + 2, base + 0x402); each backend maps them
// onto its own hardware.
#include <cstdint>

namespace velnor::platform {

class PortIo {
 public:
  virtual ~PortIo() = default;
  virtual void outb(std::uint16_t address, std::uint8_t value) = 0;
  // Low byte to `address`, high byte to `address` + 1.
  virtual void outw(std::uint16_t address, std::uint16_t value) = 0;
  virtual std::uint8_t inb(std::uint16_t address) = 0;
};

}  // namespace velnor::platform
