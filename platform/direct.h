#pragma once
// The direct backend: x86 port I/O after ioperm, for root. Built on x86 only; elsewhere
// `direct_built()` is false and asking for it is refused with a message.
#include <sys/types.h>

#include <array>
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

// The privileged calls, so that tests can check the mapping and the privilege drop.
// Calls that can fail return 0 on success and -errno on failure.
class DirectSys {
 public:
  virtual ~DirectSys() = default;
  virtual int ioperm(unsigned long from, unsigned long count) = 0;
  virtual void outb(std::uint16_t address, std::uint8_t value) = 0;
  virtual std::uint8_t inb(std::uint16_t address) = 0;
  virtual uid_t geteuid() = 0;
  // An environment variable, or null.
  virtual const char* getenv(const char* name) = 0;
  // Drops every supplementary group but `gid`.
  virtual int setgroups(gid_t gid) = 0;
  virtual int setgid(gid_t gid) = 0;
  virtual int setuid(uid_t uid) = 0;
};

// Null where the backend is not built.
std::unique_ptr<DirectSys> make_direct_sys();

std::string direct_not_built_message();

// Takes the I/O permission for `ports` (the one the program opens first, `lpt`, must be
// granted; the others are taken while the program still can, since a program started
// through sudo then gives up root), and then drops to the invoking user when started
// through sudo. Returns which ports were granted. Throws BoardError naming the port and
// what to do.
std::array<bool, 2> grant_direct_access(DirectSys& sys, int lpt, const ParportAddress (&ports)[2]);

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
