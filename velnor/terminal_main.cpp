/*
 * Runs the menu program on the terminal and turns the way it ended into an exit status. The timing
 * is settled first, then the terminal is started, and the board goes in as a maker inside
 * Services. What the board has to say gathers in one BoardMessages, which is drained to standard
 * error before and after the board's finish().
 */
#include "velnor/terminal_main.h"

#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "console/screen.h"
#include "console/terminal.h"
#include "platform/error.h"
#include "platform/real_clock.h"
#include "platform/signals.h"
#include "programmer/board_settings.h"
#include "velnor/velnor.h"

namespace velnor::app {

namespace {

// The board's own lines, each on a line of its own, on standard error.
void write_board_lines(BoardMessages& messages) {
  const std::string text = messages.take();
  // A newline is added only where the text lacks one, so whatever is printed next starts a fresh
  // line.
  if (!text.empty()) std::cerr << text << (text.back() == '\n' ? "" : "\n") << std::flush;
}

}  // namespace

int run_on_terminal(const programmer::BoardSettings& settings,
                    std::shared_ptr<const platform::HeldPorts> held) {
  // Refused before the terminal is taken and before any port is driven.
  const driver::Timing* timing = nullptr;
  try {
    timing = &programmer::timing_of(settings.timing);
  } catch (const Error& refused) {
    std::cerr << "velnor: " << refused.what() << '\n';
    return 1;
  }
  const platform::StopSignals stops;
  platform::RealClock terminal_clock;
  console::Screen screen;
  // Declared before `program`, which receives its address through Services: locals are destroyed
  // in reverse order, so it outlives the program.
  BoardMessages board_messages;
  // Optional so that reset() can end it early, while `program`, which was given a reference to it,
  // still exists to be asked about its board.
  std::optional<console::Terminal> terminal;
  try {
    terminal.emplace(screen, terminal_clock, stops);
  } catch (const Error& refused) {
    std::cerr << "velnor: " << refused.what() << '\n';
    return 1;
  }

  Services services;
  services.board_messages = &board_messages;
  services.timing = timing;
  services.make_board = programmer::board_maker(settings, held, &board_messages.stream());
  Velnor program(screen, *terminal, std::move(services));

  int status = 1;
  std::string failure;
  try {
    status = program.main();
  } catch (const Stop& stop) {
    // SIGINT, number 2, gives 130; the test for a status above 128 further down relies on this.
    status = 128 + stop.signal_number();
  } catch (const std::exception& failed) {
    failure = failed.what();
  }
  // The terminal first: nothing may reach standard error while curses holds the tty.
  terminal.reset();
  if (!failure.empty()) std::cerr << "velnor: " << failure << '\n';
  if (status > 128) {
    std::cerr << (program.stopped_after_release()
                      ? "velnor: stopped; the chip was released and the power can be switched off.\n"
                      : "velnor: stopped; the chip had not been powered up.\n");
  }
  write_board_lines(board_messages);
  if (program.board() != nullptr) {
    try {
      program.board()->finish();
    } catch (const std::exception& failed) {
      write_board_lines(board_messages);
      std::cerr << "velnor: " << failed.what() << '\n';
      // Only a success is turned into 1: a run stopped by SIGINT still returns 130.
      if (status == 0) status = 1;
    }
  }
  write_board_lines(board_messages);
  return status;
}

}  // namespace velnor::app
