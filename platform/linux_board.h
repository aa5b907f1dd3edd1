#pragma once
// The board on a real parallel port: ppdev, direct port I/O, or the choice between them
// made when a port is opened.
#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/board.h"
#include "platform/direct.h"
#include "platform/port_table.h"
#include "platform/ppdev.h"

namespace velnor::platform {

enum class Backend { automatic, ppdev, direct };

// What a LinuxBoard reaches the machine through; tests put fakes and a temporary
// directory in place of the kernel's.
struct Machine {
  std::filesystem::path proc_root = kProcParport;
  std::shared_ptr<PpdevSys> ppdev;
  std::shared_ptr<DirectSys> direct;  // null where direct access is not built
  std::unique_ptr<Clock> clock;
  std::chrono::milliseconds claim_limit = kClaimLimit;
};

Machine real_machine();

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
  void finish() override;

 private:
  PortIo& open_ppdev(int lpt, std::uint16_t base);
  PortIo& open_direct(int lpt);
  PortIo& open_automatic(int lpt, std::uint16_t base);

  Backend backend_;
  Backend chosen_;
  Machine machine_;
  std::array<bool, 2> direct_granted_{};
  std::unique_ptr<PortIo> io_;
};

}  // namespace velnor::platform
