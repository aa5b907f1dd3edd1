#pragma once
// The narrow I/O interface the programmer driver talks through. Addresses are the PC's
// register addresses (base, base + 1, base + 2, base + 0x402); each backend maps them
// onto its own hardware.
#include <cstdint>
#include <cstdio>
#include <string>

namespace velnor::platform {

class PortIo {
 public:
  virtual ~PortIo() = default;
  virtual void outb(std::uint16_t address, std::uint8_t value) = 0;
  // Low byte to `address`, high byte to `address` + 1.
  virtual void outw(std::uint16_t address, std::uint16_t value) = 0;
  virtual std::uint8_t inb(std::uint16_t address) = 0;
};

// An I/O address as the backends' messages give it: "0x378".
inline std::string hex_address(unsigned address) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", address);
  return text;
}

// The word write as the backends without a word path do it: low byte to `address`, then
// high byte to `address` + 1, each through the backend's own byte mapping.
inline void outw_as_bytes(PortIo& io, std::uint16_t address, std::uint16_t value) {
  io.outb(address, static_cast<std::uint8_t>(value & 0xFF));
  io.outb(static_cast<std::uint16_t>(address + 1), static_cast<std::uint8_t>(value >> 8));
}

}  // namespace velnor::platform
