#pragma once
// The board a command works on, from the opening of its port to the board's end of run:
// one for a command, the same one for every chip of a production run.
#include <memory>
#include <string>

#include "driver/driver.h"
#include "platform/board.h"
#include "platform/port_choice.h"

namespace velnor::commands {

// "velnor.cfg is missing and no --port was given ...", or nothing when `choice` names a
// port to open.
std::string port_choice_fault(const platform::PortChoice& choice);

class BoardSession {
 public:
  // Opens the port `choice` names on `board` and puts it in byte mode; nothing reaches the
  // chip yet. Throws BoardError (or NoPortError) saying what failed and what to do.
  BoardSession(std::unique_ptr<platform::Board> board, const platform::PortChoice& choice,
               const driver::Timing& timing);

  driver::Driver& driver() { return driver_; }
  platform::Clock& clock() { return board_->clock(); }
  platform::Board& board() { return *board_; }
  // "LPT1 (/dev/parport0, ppdev, I/O base 0378H)", "LPT1 (direct port I/O, I/O base
  // 0378H)", "/dev/parport2 (simulated board, I/O base C000H)".
  const std::string& port_text() const { return port_text_; }

 private:
  std::unique_ptr<platform::Board> board_;
  driver::Driver driver_;
  std::string port_text_;
};

}  // namespace velnor::commands
