#pragma once
// The board a front end works on, from the opening of its port to the board's end of
// run: the board, the driver over its clock, and the port the driver drives. One for a
// command, quillet's run or the full-screen program, the same one for every chip of a
// production run.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "driver/driver.h"
#include "platform/board.h"
#include "platform/port_choice.h"

namespace velnor::programmer {

// How a front end tells the user to mend a port choice: its way to another port ("give
// another --port."), and its way to name one ("Run velnor and select the port.").
struct Remedies {
  std::string_view other_port;
  std::string_view name_a_port;
};

// The one wording of a port the choice names that the machine does not have, with the
// board's advice after it (platform::Board::missing_port_advice).
std::string no_such_port(platform::Lpt lpt, const Remedies& remedies,
                         std::string_view advice = {});
// The one wording of a velnor.cfg whose first character names no port.
std::string no_port_named(const Remedies& remedies);

class Programmer {
 public:
  // Nothing reaches the port yet.
  Programmer(std::unique_ptr<platform::Board> board, const driver::Timing& timing);

  driver::Driver& driver() { return driver_; }
  // The I/O base the driver drives; 0 while no port is chosen.
  int base() const { return driver_.port(); }
  platform::Board& board() { return *board_; }
  platform::Clock& clock() { return board_->clock(); }
  // The I/O base the board's port table gives `lpt`; 0: the machine has no such port.
  int base_of(platform::Lpt lpt) const { return board_->port_table().of(lpt); }

  // Opens `lpt` and puts it in byte mode (set_port_mode); nothing reaches the chip yet.
  // Throws BoardError: no_such_port when the table has no base for it (nothing touched),
  // or the board's own reason when the port cannot be opened or set up; then the driver
  // is let go of any port, with the port base it had.
  void open(platform::Lpt lpt, const Remedies& remedies);
  // The port `choice` names: the one given on the command line (a /dev/parportN opened
  // by its device), or else velnor.cfg's LPT. Throws as above, and no_port_named when the
  // file names none.
  void open(const platform::PortChoice& choice, const Remedies& remedies);

  // "LPT1 (/dev/parport0, ppdev, I/O base 0378H)", "LPT1 (direct port I/O, I/O base
  // 0378H)", "/dev/parport2 (simulated board, I/O base C000H)": the port opened last.
  const std::string& port_text() const { return port_text_; }

 private:
  // The driver on the port `open_port` opens; `lpt` when the port is opened as an LPT,
  // which names its ppdev device.
  void attach(const std::function<platform::PortIo&()>& open_port, int base,
              const std::string& name, std::optional<platform::Lpt> lpt);

  std::unique_ptr<platform::Board> board_;
  driver::Driver driver_;
  std::string port_text_;
};

}  // namespace velnor::programmer
