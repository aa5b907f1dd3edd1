/*
 * Drives a printer port with x86 I/O instructions. The order matters: grant_direct() obtains the
 * permission, check_direct_grant() turns a refusal into a message, and only then may a DirectPort
 * be used, for it does not check the permission itself and an access without it faults the
 * process. DirectPort maps the addresses it is given onto the registers of its one port and
 * refuses the rest.
 */
#include "platform/direct.h"

#include <cerrno>
#include <cstring>

#include "platform/board.h"
#include "platform/error.h"

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#include <unistd.h>
#endif

namespace velnor::platform {
namespace {

// Callers address the ECR as base + 0x402, so 0x77A for a port at 0x378, wherever the card really
// has it.
constexpr std::uint16_t ECR_OFFSET = 0x402;
constexpr unsigned register_count = 3;  // data, status, control

std::string port_name(int lpt, std::uint16_t base) {
  return lpt_name(static_cast<Lpt>(lpt)) + " (" + hex_address(base) + ")";
}

#if defined(__x86_64__) || defined(__i386__)
class LinuxDirectSys final : public DirectSys {
 public:
  int ioperm(unsigned long from, unsigned long count) override {
    return ::ioperm(from, count, 1) < 0 ? -errno : 0;
  }
  // The system's outb takes the value first and the address second.
  void outb(std::uint16_t address, std::uint8_t value) override { ::outb(value, address); }
  std::uint8_t inb(std::uint16_t address) override { return ::inb(address); }
  uid_t geteuid() override { return ::geteuid(); }
};
#endif

}  // namespace

std::unique_ptr<DirectSys> make_direct_sys() {
#if defined(__x86_64__) || defined(__i386__)
  return std::make_unique<LinuxDirectSys>();
#else
  return nullptr;
#endif
}

std::string direct_not_built_message() {
  return "VELNOR_BOARD=direct: direct port access is not built on this architecture "
         "(x86 only). Use ppdev (VELNOR_BOARD=ppdev).";
}

// For base 0x378 and ECR block 0x778 this asks for 0x378 to 0x37A and then for 0x77A alone.
// Without an ECR block the three registers are enough.
int grant_direct(DirectSys& sys, ParportAddress port) {
  if (port.base == 0) return -ENODEV;
  if (const int rc = sys.ioperm(port.base, register_count); rc < 0) return rc;
  if (port.ecr_block != 0) return sys.ioperm(port.ecr_block + 2UL, 1);
  return 0;
}

void check_direct_grant(int lpt, ParportAddress port, int granted) {
  if (granted == 0) return;
  // Tested before the error codes, since a port at base 0 has no address to show in the messages
  // below.
  if (port.base == 0) {
    throw BoardError(lpt_name(static_cast<Lpt>(lpt)) + ": the kernel lists no such port "
                     "(/proc/sys/dev/parport/parport" + std::to_string(lpt) + "/base-addr). "
                     "Load the parport_pc module (sudo modprobe parport_pc) or choose "
                     "another port.");
  }
  const std::string name = port_name(lpt, port.base);
  if (granted == -EPERM || granted == -EACCES) {
    throw BoardError(name + ": direct port access refused (it needs root with "
                     "CAP_SYS_RAWIO, and a locked-down kernel refuses it to root too). "
                     "Use ppdev instead: VELNOR_BOARD=ppdev, with your user in the "
                     "port's group (usually lp).");
  }
  throw BoardError(name + ": ioperm failed: " + std::strerror(-granted) +
                   ". Use ppdev instead: VELNOR_BOARD=ppdev.");
}

DirectPort::DirectPort(DirectSys& sys, int lpt, ParportAddress address)
    : sys_(sys), lpt_(lpt), address_(address) {}

void DirectPort::bad_address(std::uint16_t address, const char* access) const {
  throw BoardError(port_name(lpt_, address_.base) + ": " + access + " at " +
                   hex_address(address) + " is not a register of this port.");
}

void DirectPort::outb(std::uint16_t address, std::uint8_t value) {
  // The subtraction is unsigned and wraps below the base: 0x377 against 0x378 gives 0xFFFFFFFF.
  // The next line refuses such an address before the offset is used.
  const unsigned offset = static_cast<unsigned>(address) - address_.base;
  if (address < address_.base) bad_address(address, "a write");
  if (offset < register_count) {
    sys_.outb(address, value);
  } else if (offset == ECR_OFFSET) {
    // The ECR is where the kernel found it, which is not base + 0x402 on many PCI
    // cards; with none listed, the address may belong to another device.
    if (address_.ecr_block != 0) {
      // With base 0xD010 and ECR block 0xD000, a write to 0xD412 goes to 0xD002. With no block the
      // write is dropped without an error.
      sys_.outb(static_cast<std::uint16_t>(address_.ecr_block + 2), value);
    }
  } else {
    bad_address(address, "a write");
  }
}

// DirectSys offers byte access only, so a word is split up.
void DirectPort::outw(std::uint16_t address, std::uint16_t value) {
  outw_as_bytes(*this, address, value);
}

// Only the data register, at the base itself, can be read; status and control are refused.
std::uint8_t DirectPort::inb(std::uint16_t address) {
  if (address != address_.base) bad_address(address, "a read");
  return sys_.inb(address);
}

}  // namespace velnor::platform
