/*
 * Turns a choice of printer port into a driver ready for use. port_choice_fault puts into words
 * why a choice names no port, and the BoardSession constructor throws those words before it opens
 * anything. Otherwise it opens the port on the board, gives the driver its base and port access,
 * and builds the text that describes the connection.
 */
#include "commands/board_session.h"

#include "image/hex_text.h"
#include "platform/error.h"

namespace velnor::commands {

std::string port_choice_fault(const platform::PortChoice& choice) {
  // config_missing counts only when neither is set: a missing velnor.cfg is no fault beside a
  // given port.
  if (choice.given || choice.lpt) return {};
  if (choice.config_missing && !choice.missing_reason.empty()) {
    return "velnor.cfg cannot be used: " + choice.missing_reason +
           ". Give --port 1, 2 or /dev/parportN, or run velnor and choose SELECT PORT.";
  }
  if (choice.config_missing) {
    return "no port: give --port 1, 2 or /dev/parportN, or run velnor and choose SELECT "
           "PORT, which writes velnor.cfg in this folder.";
  }
  return "velnor.cfg names no printer port: its first character must be 1 (LPT1) or 2 "
         "(LPT2). Give --port, or run velnor and choose SELECT PORT.";
}

// The clock comes from board_, since the parameter is empty after the move; board_ must therefore
// stay declared before driver_.
BoardSession::BoardSession(std::unique_ptr<platform::Board> board,
                           const platform::PortChoice& choice, const driver::Timing& timing)
    : board_(std::move(board)), driver_(board_->clock(), timing) {
  if (const std::string fault = port_choice_fault(choice); !fault.empty()) throw BoardError(fault);
  platform::PortIo* io = nullptr;
  int base = 0;
  std::string name;
  if (choice.given && choice.given->parport >= 0) {
    const int number = choice.given->parport;
    name = choice.given->text();
    io = &board_->open_parport(number);
    base = board_->parport_base(number);
  } else {
    const platform::Lpt lpt = *choice.lpt;
    name = platform::lpt_name(lpt);
    base = board_->port_table().of(lpt);
    // A base of 0 marks a port the machine lacks, so it is refused before open is tried.
    if (base == 0) {
      throw BoardError(name + ": there is no such printer port on this machine. Check that "
                       "the port is fitted and enabled, or give another --port.");
    }
    io = &board_->open(lpt);
  }
  driver_.set_port(base);
  driver_.attach(io);
  driver_.set_port_mode();
  // The backend as it was chosen once the port opened: the device for ppdev, the way
  // for the others, and the base the driver addresses.
  const std::string backend = board_->name();
  std::string via = backend;
  // Only an LPT name needs its device added; a name such as /dev/parport2 shows it already, and
  // via stays "ppdev".
  if (backend == "ppdev" && name.starts_with("LPT"))
    via = "/dev/parport" + std::to_string(platform::lpt_number(*choice.lpt)) + ", ppdev";
  else if (backend == "direct")
    via = "direct port I/O";
  else if (board_->simulated())
    via = "simulated board";
  port_text_ = name + " (" + via + ", I/O base " +
               image::address_text(static_cast<std::uint64_t>(base)) + ")";
}

}  // namespace velnor::commands
