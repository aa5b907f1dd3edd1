#pragma once
// The ppdev backend: one parallel port through /dev/parportN, claimed exclusively for the
// run, with the driver's register accesses turned into ppdev ioctls.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "platform/port_faults.h"
#include "platform/port_io.h"

namespace velnor::platform {

// The few system calls the backend makes, so that tests can stand in for the kernel.
// Every call returns 0 (open: the descriptor) on success and -errno on failure.
class PpdevSys {
 public:
  virtual ~PpdevSys() = default;
  virtual int open(const std::string& path) = 0;
  virtual void close(int fd) = 0;
  virtual int ioctl(int fd, unsigned long request, void* arg) = 0;
  // Makes a blocking ioctl that `thread` is in return -EINTR.
  virtual void interrupt(std::thread& thread) = 0;
};

std::unique_ptr<PpdevSys> make_ppdev_sys();

// How long a claim may wait for another program to let go of the port.
inline constexpr std::chrono::milliseconds default_claim_limit{3000};

std::string ppdev_path(int lpt);     // "/dev/parport0" for LPT1
std::string ppdev_name(int lpt);     // "LPT1 (/dev/parport0)", "/dev/parport2"

// Runs PPCLAIM on `fd`; when it has not returned within `limit` (another program holds
// the port), breaks it and returns -ETIMEDOUT.
int claim_within(PpdevSys& sys, int fd, std::chrono::milliseconds limit);

struct PpdevOptions {
  std::chrono::milliseconds claim_limit = default_claim_limit;
  // When not -1, the port's device opened already (as root, before the program gave root
  // up): it is used in place of an open, and kept open at the end.
  int held = -1;
  // Where a fault is looked into, to say what to do (platform/port_faults.h).
  SystemRoots roots;
};

class PpdevPort final : public PortIo {
 public:
  // Opens, checks and claims the kernel's port `lpt` (/dev/parportN: 0 is LPT1, 1 LPT2),
  // whose registers the driver addresses from `base`. Throws BoardError saying what
  // failed and what to do.
  PpdevPort(PpdevSys& sys, int lpt, std::uint16_t base, const PpdevOptions& options = {});
  ~PpdevPort() override;
  PpdevPort(const PpdevPort&) = delete;
  PpdevPort& operator=(const PpdevPort&) = delete;

  void outb(std::uint16_t address, std::uint8_t value) override;
  void outw(std::uint16_t address, std::uint16_t value) override;
  std::uint8_t inb(std::uint16_t address) override;

 private:
  void write_control(std::uint8_t value);
  void set_direction(bool reverse);
  void call(unsigned long request, void* arg, const char* what);
  [[noreturn]] void bad_address(std::uint16_t address, const char* access) const;

  PpdevSys& sys_;
  int lpt_;
  std::uint16_t base_;
  int fd_ = -1;
  bool held_ = false;
  // Unknown until the first control write sets it, so that write always states it.
  bool direction_known_ = false;
  bool reverse_ = false;
};

}  // namespace velnor::platform
