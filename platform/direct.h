#pragma once
// The direct backend: x86 port I/O after ioperm, for root. Built on x86 only; elsewhere
// `direct_built()` is false and asking for it is refused with a message.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/port_io.h"
#include "platform/port_table.h"

namespace velnor::platform {

constexpr bool direct_built() {
#if defined(__x86_64__) || defined(__i386__)
  return true;
#else
  return false;
#endif
}

// The privileged calls, so that tests can check the mapping. ioperm returns 0 on success
// and -errno on failure.
class DirectSys {
 public:
  virtual ~DirectSys() = default;
  virtual int ioperm(unsigned long from, unsigned long count) = 0;
  virtual void outb(std::uint16_t address, std::uint8_t value) = 0;
  virtual std::uint8_t inb(std::uint16_t address) = 0;
  virtual uid_t geteuid() = 0;
};

// Null where the backend is not built.
std::unique_ptr<DirectSys> make_direct_sys();

std::string direct_not_built_message();

// Takes the I/O permission for the port's registers and its ECR: 0, or -errno. A port the
// kernel does not list (base 0) is not asked for: -ENODEV.
int grant_direct(DirectSys& sys, ParportAddress port);

// Throws BoardError naming LPT1 (lpt 0) or LPT2 and what to do, unless `granted`, what
// grant_direct answered for the port, is a success.
void check_direct_grant(int lpt, ParportAddress port, int granted);

class DirectPort final : public PortIo {
 public:
  DirectPort(DirectSys& sys, int lpt, ParportAddress address);

  void outb(std::uint16_t address, std::uint8_t value) override;
  void outw(std::uint16_t address, std::uint16_t value) override;
  std::uint8_t inb(std::uint16_t address) override;

 private:
  [[noreturn]] void bad_address(std::uint16_t address, const char* access) const;

  DirectSys& sys_;
  int lpt_;
  ParportAddress address_;
};

}  // namespace velnor::platform
