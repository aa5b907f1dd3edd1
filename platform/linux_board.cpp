#include "platform/linux_board.h"

#include <cerrno>

#include "platform/error.h"
#include "platform/real_clock.h"

namespace velnor::platform {

Machine real_machine() {
  Machine machine;
  machine.ppdev = make_ppdev_sys();
  machine.direct = make_direct_sys();
  machine.clock = std::make_unique<RealClock>();
  return machine;
}

LinuxBoard::LinuxBoard(Backend backend, Machine machine)
    : backend_(backend), chosen_(backend), machine_(std::move(machine)) {
  if (!machine_.clock) machine_.clock = std::make_unique<RealClock>();
}

PortTable LinuxBoard::port_table() { return read_port_table(machine_.proc_root); }

Clock& LinuxBoard::clock() { return *machine_.clock; }

std::string LinuxBoard::name() const {
  switch (chosen_) {
    case Backend::ppdev: return "ppdev";
    case Backend::direct: return "direct";
    case Backend::automatic: break;
  }
  return "auto";
}

void LinuxBoard::finish() { io_.reset(); }

PortIo& LinuxBoard::open(Lpt port) {
  const int lpt = lpt_number(port);
  // The port in use is let go first, so that both never hold the board at once.
  io_.reset();
  const std::uint16_t base = read_parport(machine_.proc_root, lpt).base;
  switch (backend_) {
    case Backend::ppdev: return open_ppdev(lpt, base);
    case Backend::direct: return open_direct(lpt);
    case Backend::automatic: break;
  }
  return open_automatic(lpt, base);
}

std::uint16_t LinuxBoard::parport_base(int number) {
  return read_parport(machine_.proc_root, number).base;
}

PortIo& LinuxBoard::open_parport(int number) {
  io_.reset();
  if (backend_ == Backend::direct) {
    throw BoardError(ppdev_path(number) + ": VELNOR_BOARD=direct opens LPT1 and LPT2 "
                     "only; a port named by its device needs ppdev (VELNOR_BOARD=ppdev "
                     "or auto).");
  }
  const std::uint16_t base = parport_base(number);
  if (base == 0) {
    throw BoardError(ppdev_path(number) + ": the kernel lists no such port in " +
                     machine_.proc_root.string() + ". Check the card and that its "
                     "driver (parport_pc) is loaded.");
  }
  return open_ppdev(number, base);
}

PortIo& LinuxBoard::open_ppdev(int lpt, std::uint16_t base) {
  io_ = std::make_unique<PpdevPort>(*machine_.ppdev, lpt, base, machine_.claim_limit);
  chosen_ = Backend::ppdev;
  return *io_;
}

PortIo& LinuxBoard::open_direct(int lpt) {
  if (!machine_.direct) throw BoardError(direct_not_built_message());
  const ParportAddress ports[2] = {read_parport(machine_.proc_root, 0),
                                   read_parport(machine_.proc_root, 1)};
  const auto index = static_cast<std::size_t>(lpt);
  if (!direct_granted_[index]) {
    const auto granted = grant_direct_access(*machine_.direct, lpt, ports);
    for (std::size_t i = 0; i < granted.size(); ++i) direct_granted_[i] |= granted[i];
  }
  io_ = std::make_unique<DirectPort>(*machine_.direct, lpt, ports[lpt]);
  chosen_ = Backend::direct;
  return *io_;
}

PortIo& LinuxBoard::open_automatic(int lpt, std::uint16_t base) {
  const int fd = machine_.ppdev->open(ppdev_path(lpt));
  if (fd >= 0) {
    machine_.ppdev->close(fd);
    return open_ppdev(lpt, base);
  }
  const bool root = machine_.direct && machine_.direct->geteuid() == 0;
  if (root) return open_direct(lpt);
  // The permission message already names the group; the others need it too, since
  // that is what a user without root must have once the device is there.
  const bool permission = fd == -EACCES || fd == -EPERM;
  throw BoardError(ppdev_open_failure(lpt, -fd) +
                   (permission ? std::string(" Direct port access would need root.")
                               : std::string(" Your user also needs to be in the port's group "
                                             "(usually lp); direct port access would need "
                                             "root.")));
}

}  // namespace velnor::platform
