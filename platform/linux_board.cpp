/*
 * Opens a real parallel port through its ppdev device or by direct port I/O, holding at most one
 * open port in io_. What hold_ports took earlier arrives in Machine::held: the constructor copies
 * its direct grants, and open_ppdev hands its descriptor on. Opening a port first drops the
 * previous one, then goes by the backend to open_ppdev, open_direct or open_automatic, which picks
 * one of the other two. The one that succeeds sets chosen_, from which name() takes its word.
 */
#include "platform/linux_board.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "platform/error.h"
#include "platform/real_clock.h"

namespace velnor::platform {

Machine real_machine(std::shared_ptr<const HeldPorts> held) {
  Machine machine;
  machine.ppdev = make_ppdev_sys();
  machine.direct = make_direct_sys();
  machine.clock = std::make_unique<RealClock>();
  machine.held = std::move(held);
  return machine;
}

namespace {

// LPT1 and LPT2 (parport0 and parport1), then any other port the kernel lists.
std::vector<int> listed_ports(const SystemRoots& roots) {
  // Ports 0 and 1 are tried even when the kernel does not list them; a kernel list of 0, 2, 3
  // gives 0, 1, 2, 3, and the test below keeps 0 and 1 from appearing twice.
  std::vector<int> numbers{0, 1};
  for (const int number : listed_parports(roots))
    if (number > 1) numbers.push_back(number);
  return numbers;
}

}  // namespace

HeldPorts::~HeldPorts() {
  // The shared ppdev_ keeps the interface that opened these descriptors alive until here, even
  // when the Machine given to hold_ports is gone.
  for (const auto& [number, fd] : devices_) ppdev_->close(fd);
}

std::shared_ptr<HeldPorts> hold_ports(Backend backend, const Machine& machine) {
  auto held = std::make_shared<HeldPorts>(machine.ppdev);
  for (const int number : listed_ports(machine.roots)) {
    // For automatic, a device that opens ends the port's turn, so no direct grant is asked for it;
    // a failed open falls through to the grant. For ppdev a failed open just leaves device() at
    // -1.
    if (backend != Backend::direct) {
      const int fd = machine.ppdev->open(ppdev_path(number));
      if (fd >= 0) {
        held->devices_[number] = fd;
        continue;
      }
      if (backend == Backend::ppdev) continue;
    }
    // Direct port access is for LPT1 and LPT2 only.
    if (machine.direct && number < 2) {
      // The number < 2 test also keeps this index inside grants_, which has two entries.
      held->grants_[static_cast<std::size_t>(number)] =
          grant_direct(*machine.direct, read_parport(machine.roots.parports(), number));
    }
  }
  return held;
}

LinuxBoard::LinuxBoard(Backend backend, Machine machine)
    : backend_(backend), chosen_(backend), machine_(std::move(machine)) {
  // Lets clock() dereference the pointer without a test.
  if (!machine_.clock) machine_.clock = std::make_unique<RealClock>();
  if (machine_.held) {
    // A port that hold_ports did not ask about stays empty here, and open_direct then asks for it
    // at its first use.
    for (int lpt = 0; lpt < 2; ++lpt)
      direct_grants_[static_cast<std::size_t>(lpt)] = machine_.held->direct_grant(lpt);
  }
}

int LinuxBoard::held_device(int lpt) const {
  return machine_.held ? machine_.held->device(lpt) : -1;
}

PortTable LinuxBoard::port_table() { return read_port_table(machine_.roots.parports()); }

Clock& LinuxBoard::clock() { return *machine_.clock; }

std::string LinuxBoard::name() const { return std::string(board_kind(chosen_).word); }

std::string LinuxBoard::missing_port_advice() { return unlisted_port_advice(machine_.roots); }

void LinuxBoard::finish() { io_.reset(); }

PortIo& LinuxBoard::open(Lpt port) {
  // Ports count from 0 here, as in /dev/parportN, so the same number indexes direct_grants_ and
  // finds the held device.
  const int lpt = lpt_number(port);
  // The port in use is let go first, so that both never hold the board at once.
  io_.reset();
  const std::uint16_t base = read_parport(machine_.roots.parports(), lpt).base;
  if (backend_ == Backend::ppdev) return open_ppdev(lpt, base);
  if (backend_ == Backend::direct) return open_direct(lpt);
  return open_automatic(lpt, base);
}

std::uint16_t LinuxBoard::parport_base(int number) {
  return read_parport(machine_.roots.parports(), number).base;
}

PortIo& LinuxBoard::open_parport(int number) {
  io_.reset();
  // The old port is already released by now, so a refused open also leaves the board with no port.
  if (backend_ == Backend::direct) {
    throw BoardError(ppdev_path(number) + ": VELNOR_BOARD=direct opens LPT1 and LPT2 "
                     "only; a port named by its device needs ppdev (VELNOR_BOARD=ppdev "
                     "or auto).");
  }
  const std::uint16_t base = parport_base(number);
  // A base of 0 stands for a port the kernel does not list. An empty list gets the shorter
  // message, since checking one card's driver only makes sense when other ports did appear.
  if (base == 0 && listed_parports(machine_.roots).empty())
    throw BoardError(ppdev_path(number) + ": there is no such port. " + missing_port_advice());
  if (base == 0) {
    throw BoardError(ppdev_path(number) + ": the kernel lists no such port in " +
                     machine_.roots.parports().string() + ". Check the card and that its "
                     "driver (parport_pc) is loaded. " + missing_port_advice());
  }
  return open_ppdev(number, base);
}

PortIo& LinuxBoard::open_ppdev(int lpt, std::uint16_t base) {
  io_ = std::make_unique<PpdevPort>(
      *machine_.ppdev, lpt, base,
      PpdevOptions{machine_.claim_limit, held_device(lpt), machine_.roots});
  // Set after the port is built, so an exception from its constructor leaves name() as it was.
  chosen_ = Backend::ppdev;
  return *io_;
}

PortIo& LinuxBoard::open_direct(int lpt) {
  if (!machine_.direct) throw BoardError(direct_not_built_message());
  const ParportAddress port = read_parport(machine_.roots.parports(), lpt);
  // A reference, so the answer is stored in the board and grant_direct is asked at most once per
  // port. An answer copied from the held ports is used as it stands, which matters once root has
  // been given up.
  std::optional<int>& granted = direct_grants_[static_cast<std::size_t>(lpt)];
  if (!granted) granted = grant_direct(*machine_.direct, port);
  check_direct_grant(lpt, port, *granted);
  io_ = std::make_unique<DirectPort>(*machine_.direct, lpt, port);
  chosen_ = Backend::direct;
  return *io_;
}

PortIo& LinuxBoard::open_automatic(int lpt, std::uint16_t base) {
  // A held device is used without trying the path again, since the user may no longer be allowed
  // to open it.
  if (held_device(lpt) >= 0) return open_ppdev(lpt, base);
  const int fd = machine_.ppdev->open(ppdev_path(lpt));
  if (fd >= 0) {
    // This open only tests whether the device can be had; the descriptor is closed before
    // open_ppdev builds the port.
    machine_.ppdev->close(fd);
    return open_ppdev(lpt, base);
  }
  // Root now, or root when the ports were taken, before the program gave it up.
  const bool root = machine_.direct && (machine_.direct->geteuid() == 0 ||
                                        direct_grants_[static_cast<std::size_t>(lpt)]);
  // The grant is tested for being present, not for its value: a recorded refusal also goes to
  // open_direct, where check_direct_grant is given the answer.
  if (root) return open_direct(lpt);
  // The permission message already names the group; the others need it too, since
  // that is what a user without root must have once the device is there.
  const bool permission = fd == -EACCES || fd == -EPERM;
  // A failed open returns the negated errno, so -fd turns -EACCES back into EACCES for the
  // message.
  throw BoardError(ppdev_open_failure(machine_.roots, lpt, -fd) +
                   (permission ? std::string(" Direct port access would need root.")
                               : std::string(" Your user also needs to be in the port's group "
                                             "(usually lp); direct port access would need "
                                             "root.")));
}

}  // namespace velnor::platform
