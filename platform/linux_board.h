#pragma once
// The board on a real parallel port: ppdev, direct port I/O, or the choice between them
// made when a port is opened.
#include <array>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/board.h"
#include "platform/board_setting.h"
#include "platform/direct.h"
#include "platform/port_faults.h"
#include "platform/port_table.h"
#include "platform/ppdev.h"

namespace velnor::platform {

// A real board's kinds of the board table: automatic, ppdev or direct.
using Backend = BoardKind;

struct Machine;

// What the ports of a board took of root before a program started through sudo gave it
// up (platform/sudo.h): each port's ppdev device opened (LPT1, LPT2 and any other port the
// kernel lists, which a command line may name), or the direct access of LPT1 and LPT2
// granted. A board made afterwards opens its ports through them, since the user may be
// allowed neither.
class HeldPorts {
 public:
  explicit HeldPorts(std::shared_ptr<PpdevSys> ppdev) : ppdev_(std::move(ppdev)) {}
  // Closes the devices.
  ~HeldPorts();
  HeldPorts(const HeldPorts&) = delete;
  HeldPorts& operator=(const HeldPorts&) = delete;

  // The device /dev/parportN opened (N = 0 for LPT1), -1 when there is none.
  int device(int number) const {
    const auto found = devices_.find(number);
    return found == devices_.end() ? -1 : found->second;
  }
  // What grant_direct answered for the port; nothing when it was not asked.
  std::optional<int> direct_grant(int lpt) const {
    return grants_[static_cast<std::size_t>(lpt)];
  }

 private:
  friend std::shared_ptr<HeldPorts> hold_ports(Backend, const Machine&);
  std::shared_ptr<PpdevSys> ppdev_;
  std::map<int, int> devices_;  // parport number -> descriptor
  std::array<std::optional<int>, 2> grants_{};
};

// What a LinuxBoard reaches the machine through; tests put fakes and a temporary
// directory in place of the kernel's.
struct Machine {
  SystemRoots roots;
  std::shared_ptr<PpdevSys> ppdev;
  std::shared_ptr<DirectSys> direct;  // null where direct access is not built
  std::unique_ptr<Clock> clock;
  std::chrono::milliseconds claim_limit = default_claim_limit;
  // Null when the board takes its ports itself, as it opens them.
  std::shared_ptr<const HeldPorts> held;
};

Machine real_machine(std::shared_ptr<const HeldPorts> held = nullptr);

// Takes, for every port, what `backend` opens it with: the ppdev device (for ppdev, and
// for automatic where it opens), else for LPT1 and LPT2 the direct access (for direct,
// and for automatic where no device opened). Nothing fails here: a port refused is said
// when it is opened.
std::shared_ptr<HeldPorts> hold_ports(Backend backend, const Machine& machine);

class LinuxBoard final : public Board {
 public:
  LinuxBoard(Backend backend, Machine machine);

  PortTable port_table() override;
  PortIo& open(Lpt port) override;
  std::uint16_t parport_base(int number) override;
  // Through ppdev whatever the backend chosen, but for direct, which is refused: port
  // I/O is granted for LPT1 and LPT2 only.
  PortIo& open_parport(int number) override;
  Clock& clock() override;
  std::string name() const override;
  std::string missing_port_advice() override;
  void finish() override;

 private:
  PortIo& open_ppdev(int lpt, std::uint16_t base);
  PortIo& open_direct(int lpt);
  PortIo& open_automatic(int lpt, std::uint16_t base);
  // The port's device that the held ports opened, -1 when none did.
  int held_device(int lpt) const;

  Backend backend_;
  Backend chosen_;
  Machine machine_;
  // What grant_direct answered for each port, once asked (or held).
  std::array<std::optional<int>, 2> direct_grants_{};
  std::unique_ptr<PortIo> io_;
};

}  // namespace velnor::platform
