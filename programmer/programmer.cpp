/*
 * Opens the printer port a choice names and sets the driver on it. Both ways of opening go through
 * attach, which takes the opening step as a callback, so an LPT and a parport device share one
 * sequence and one recovery. A port missing from the board's table is refused before attach,
 * leaving the driver as it was.
 */
#include "programmer/programmer.h"

#include "image/hex_text.h"
#include "platform/error.h"
#include "platform/board_setting.h"
#include "platform/ppdev.h"

namespace velnor::programmer {

std::string no_such_port(platform::Lpt lpt, const Remedies& remedies, std::string_view advice) {
  std::string text = platform::lpt_name(lpt);
  // The sentence breaks off at "or ", so other_port must start in lower case and bring its own
  // full stop.
  text += ": there is no such printer port on this machine. Check that the port is fitted "
          "and enabled, or ";
  text += remedies.other_port;
  if (!advice.empty()) {
    text += ' ';
    text += advice;
  }
  return text;
}

std::string no_port_named(const Remedies& remedies) {
  std::string text =
      "velnor.cfg names no printer port: its first character must be 1 (LPT1) or 2 (LPT2). ";
  text += remedies.name_a_port;
  return text;
}

// board_ is declared before driver_ and so is set first; the clock is taken from board_ because
// `board` is already empty by then.
Programmer::Programmer(std::unique_ptr<platform::Board> board, const driver::Timing& timing)
    : board_(std::move(board)), driver_(board_->clock(), timing) {}

void Programmer::open(platform::Lpt lpt, const Remedies& remedies) {
  const int base = base_of(lpt);
  if (base == 0) throw BoardError(no_such_port(lpt, remedies, board_->missing_port_advice()));
  attach([&]() -> platform::PortIo& { return board_->open(lpt); }, base, platform::lpt_name(lpt),
         lpt);
}

void Programmer::open(const platform::PortChoice& choice, const Remedies& remedies) {
  if (choice.given && choice.given->parport >= 0) {
    const int number = choice.given->parport;
    attach([&]() -> platform::PortIo& { return board_->open_parport(number); },
           board_->parport_base(number), choice.given->text(), std::nullopt);
    return;
  }
  if (!choice.lpt) throw BoardError(no_port_named(remedies));
  open(*choice.lpt, remedies);
}

void Programmer::attach(const std::function<platform::PortIo&()>& open_port, int base,
                        const std::string& name, std::optional<platform::Lpt> lpt) {
  const int old_base = driver_.port();
  try {
    platform::PortIo& io = open_port();
    driver_.set_port(base);
    driver_.attach(&io);
    driver_.set_port_mode();
  } catch (const Error&) {
    // Whatever port the driver had is not to be driven any more.
    driver_.attach(nullptr);
    // port_text_ is not touched on failure, so it still names the port opened before.
    driver_.set_port(old_base);
    throw;
  }
  // The backend as it was chosen once the port opened: the device for ppdev, the way
  // for the others, and the base the driver addresses.
  const std::string backend = board_->name();
  const platform::BoardKindRow* kind = platform::board_kind_named(backend);
  std::string via = kind != nullptr ? std::string(kind->via) : backend;
  // A port opened by its device already has the path in `name`, so the path is added for an LPT
  // alone.
  if (kind != nullptr && kind->kind == platform::BoardKind::ppdev && lpt)
    via = platform::ppdev_path(platform::lpt_number(*lpt)) + ", " + via;
  port_text_ = name + " (" + via + ", I/O base " +
               image::address_text(static_cast<std::uint64_t>(base)) + ")";
}

}  // namespace velnor::programmer
