#include "platform/ppdev.h"

#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>

#include "platform/board.h"
#include "platform/error.h"

namespace velnor::platform {
namespace {

// Control register bits the ppdev control write carries; bit 5 (direction) goes through
// PPDATADIR, since PPWCONTROL can set it but never clears it.
constexpr std::uint8_t CONTROL_LINES = 0x0F;
constexpr std::uint8_t CONTROL_DIRECTION = 0x20;
constexpr std::uint16_t ECR_OFFSET = 0x402;
constexpr std::chrono::milliseconds interrupt_retry{20};

class LinuxPpdevSys final : public PpdevSys {
 public:
  ~LinuxPpdevSys() override {
    if (handler_installed_) sigaction(wake_signal(), &previous_, nullptr);
  }
  int open(const std::string& path) override {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    return fd < 0 ? -errno : fd;
  }
  void close(int fd) override { ::close(fd); }
  int ioctl(int fd, unsigned long request, void* arg) override {
    return ::ioctl(fd, request, arg) < 0 ? -errno : 0;
  }
  // The kernel's claim waits interruptibly, so a signal with a handler installed without
  // SA_RESTART makes it return EINTR.
  void interrupt(std::thread& thread) override {
    if (!handler_installed_) {
      struct sigaction action {};
      action.sa_handler = [](int) {};
      sigemptyset(&action.sa_mask);
      action.sa_flags = 0;
      sigaction(wake_signal(), &action, &previous_);
      handler_installed_ = true;
    }
    pthread_kill(thread.native_handle(), wake_signal());
  }

 private:
  static int wake_signal() { return SIGRTMIN; }
  bool handler_installed_ = false;
  struct sigaction previous_ {};
};

}  // namespace

std::unique_ptr<PpdevSys> make_ppdev_sys() { return std::make_unique<LinuxPpdevSys>(); }

std::string ppdev_path(int lpt) { return "/dev/parport" + std::to_string(lpt); }

// Beyond parport1 the port has no LPT name of the suite's: its device alone names it.
std::string ppdev_name(int lpt) {
  if (lpt > 1) return ppdev_path(lpt);
  return lpt_name(static_cast<Lpt>(lpt)) + " (" + ppdev_path(lpt) + ")";
}

int claim_within(PpdevSys& sys, int fd, std::chrono::milliseconds limit) {
  std::atomic<bool> give_up{false};
  std::promise<int> done;
  auto result = done.get_future();
  std::thread claimer([&] {
    int rc = 0;
    // A signal meant for the program may land on this thread: only our own interrupt
    // ends the claim.
    while ((rc = sys.ioctl(fd, PPCLAIM, nullptr)) == -EINTR && !give_up) {
    }
    done.set_value(rc);
  });
  if (result.wait_for(limit) == std::future_status::ready) {
    claimer.join();
    return result.get();
  }
  give_up = true;
  // The interrupt may arrive before the thread has entered the ioctl; repeat it.
  do {
    sys.interrupt(claimer);
  } while (result.wait_for(interrupt_retry) != std::future_status::ready);
  claimer.join();
  // A claim that came back with its own answer as the limit ran out keeps that answer;
  // only one that our interrupt ended has timed out.
  const int rc = result.get();
  return rc == -EINTR ? -ETIMEDOUT : rc;
}

PpdevPort::PpdevPort(PpdevSys& sys, int lpt, std::uint16_t base, const PpdevOptions& options)
    : sys_(sys), lpt_(lpt), base_(base), held_(options.held >= 0) {
  const std::string name = ppdev_name(lpt);
  fd_ = held_ ? options.held : sys_.open(ppdev_path(lpt));
  if (fd_ < 0) {
    const int err = -fd_;
    fd_ = -1;
    throw BoardError(ppdev_open_failure(options.roots, lpt, err));
  }
  auto fail = [&](const std::string& message) {
    if (!held_) sys_.close(fd_);
    fd_ = -1;
    throw BoardError(name + ": " + message);
  };

  unsigned int modes = 0;
  if (const int rc = sys_.ioctl(fd_, PPGETMODES, &modes); rc < 0) {
    fail(std::string("cannot read the port's modes: ") + std::strerror(-rc) + ".");
  }
  if ((modes & PARPORT_MODE_TRISTATE) == 0) {
    fail("the port cannot turn its data lines around to read the board. Set it to "
         "PS/2, bidirectional, EPP or ECP in the BIOS setup, or use another port.");
  }
  // The kernel refuses an exclusive registration while another driver or program is
  // registered on the port: ENXIO, which the claim gives (PPEXCL only marks the wish).
  if (const int rc = sys_.ioctl(fd_, PPEXCL, nullptr); rc < 0) {
    fail(rc == -ENXIO || rc == -EBUSY
             ? port_held(options.roots, lpt)
             : std::string("cannot ask for exclusive use: ") + std::strerror(-rc) + ".");
  }
  const int rc = claim_within(sys_, fd_, options.claim_limit);
  if (rc == -ENXIO || rc == -EBUSY) fail(port_held(options.roots, lpt));
  if (rc == -ETIMEDOUT) fail(port_in_use(options.roots, lpt, options.claim_limit));
  if (rc < 0) fail(std::string("cannot claim the port: ") + std::strerror(-rc) + ".");
}

PpdevPort::~PpdevPort() {
  if (fd_ < 0) return;
  sys_.ioctl(fd_, PPRELEASE, nullptr);
  // A held device stays open for the next claim, which the user could not open again;
  // PPEXCL is then accepted once more, since the port is still registered as exclusive.
  if (!held_) sys_.close(fd_);
}

void PpdevPort::call(unsigned long request, void* arg, const char* what) {
  if (const int rc = sys_.ioctl(fd_, request, arg); rc < 0) {
    throw BoardError(ppdev_name(lpt_) + ": " + what + " failed: " + std::strerror(-rc) +
                     ". Check the port and the board's cable, then try again.");
  }
}

void PpdevPort::bad_address(std::uint16_t address, const char* access) const {
  throw BoardError(ppdev_name(lpt_) + ": " + access + " at " + hex_address(address) +
                   " is not a register of this port (base " + hex_address(base_) + ").");
}

void PpdevPort::set_direction(bool reverse) {
  int dir = reverse ? 1 : 0;
  call(PPDATADIR, &dir, "setting the data direction");
  reverse_ = reverse;
  direction_known_ = true;
}

// The lines are turned to inputs before a read strobe can follow, and to outputs only
// after the control write has released it, so the port never drives the bus while the
// 8255 does (on a direct port both happen in the one register write).
void PpdevPort::write_control(std::uint8_t value) {
  const bool reverse = (value & CONTROL_DIRECTION) != 0;
  const bool turn = !direction_known_ || reverse != reverse_;
  if (turn && reverse) set_direction(true);
  unsigned char lines = value & CONTROL_LINES;
  call(PPWCONTROL, &lines, "writing the control register");
  if (turn && !reverse) set_direction(false);
}

void PpdevPort::outb(std::uint16_t address, std::uint8_t value) {
  const unsigned offset = static_cast<unsigned>(address) - base_;
  if (address < base_) bad_address(address, "a write");
  if (offset == 0) {
    unsigned char data = value;
    call(PPWDATA, &data, "writing the data register");
  } else if (offset == 1) {
    // The status register has nothing to write to.
  } else if (offset == 2) {
    write_control(value);
  } else if (offset == ECR_OFFSET) {
    // Claiming the port already put an ECR-equipped port in PS/2 byte mode.
  } else {
    bad_address(address, "a write");
  }
}

void PpdevPort::outw(std::uint16_t address, std::uint16_t value) {
  outw_as_bytes(*this, address, value);
}

std::uint8_t PpdevPort::inb(std::uint16_t address) {
  if (address != base_) bad_address(address, "a read");
  unsigned char data = 0;
  call(PPRDATA, &data, "reading the data register");
  return data;
}

}  // namespace velnor::platform
