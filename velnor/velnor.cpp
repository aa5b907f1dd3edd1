#include "velnor/velnor.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "console/terminal.h"
#include "platform/error.h"

namespace velnor::app {

const char main_menu[menu_entries][17] = {
    "READ SIGNATURE ", "SELECT DEVICE  ", "LOAD BIN FILE  ", "LOAD HEX FILE  ",
    "CHIP ERASE     ", "BLANK CHECK    ", "PROGRAM CHIP   ", "VERIFY         ",
    "WRITE LOCK BITS", "READ CHIP      ", "WRITE BIN FILE ", "SELECT PORT    ",
    "QUIT TO DOS    ",
};

namespace {

constexpr const char* power_off_prompt =
    "\n\rTurn the power off and place the device in the socket. Press any key.";
constexpr const char* power_on_prompt = "\n\rTurn the power on. Press any key.";
constexpr const char* power_down_prompt =
    "\n\rTurn the power off and remove the device from the socket. Press any key.";
constexpr const char* main_heading = "ATMEL 89CX051 Programmer V3.0";
constexpr int rule_character = 196;
constexpr int rule_length = 78;
constexpr int blanks_attribute = 0x14;
constexpr const char* blanks33 = "                                 ";
// Columns of the file line left for the name and its wiping blanks before the last one:
// 78 less the 33 blanks, "The current file loaded is " and one.
constexpr int panel_file_room = 78 - 33 - 27 - 1;

std::string no_base_reason(platform::Lpt lpt) {
  return platform::lpt_name(lpt) +
         ": there is no such printer port on this machine. Check that the port is fitted "
         "and enabled, or select the other port.";
}

}  // namespace

Velnor::Velnor(console::Screen& screen, console::Keyboard& keyboard, Services services)
    : screen_(screen), kit_(screen, keyboard), services_(std::move(services)) {}

Velnor::~Velnor() = default;

int Velnor::main() {
  try {
    startup();
    main_loop();
    exit_sequence();
    return 0;
  } catch (const console::Interrupted& stop) {
    // No screen call from here on: the terminal is going away.
    released_on_stop_ = release_if_started();
    return 128 + stop.signal_number();
  } catch (const console::ScriptEnded&) {
    throw;  // a test's keys ran out: the board stays as the test left it
  } catch (...) {
    // Anything else ends the run too; the chip is not left powered in a programming mode.
    release_if_started();
    throw;
  }
}

platform::PortTable Velnor::port_table() {
  return board_ ? board_->port_table() : platform::PortTable{};
}

bool Velnor::make_board(std::string* reason) {
  if (board_) return true;
  try {
    if (services_.make_board) board_ = services_.make_board();
    if (!board_) throw BoardError("velnor has no programmer board to use.");
  } catch (const BoardError& refused) {
    if (reason != nullptr) *reason = refused.what();
    return false;
  }
  // Without a board the port table is empty and nothing was chosen, so the driver has
  // nothing to know before this.
  driver_ = std::make_unique<driver::Driver>(board_->clock(), image, *services_.timing);
  return true;
}

void Velnor::console_text(std::string_view text) {
  for (const char c : text) {
    if (c == '\n') {
      screen_.cputs("\n\r");
    } else {
      screen_.putch(static_cast<unsigned char>(c));
    }
  }
}

void Velnor::show_board_messages() {
  if (services_.board_messages == nullptr) return;
  std::string text = services_.board_messages->take();
  while (!text.empty() && text.back() == '\n') text.pop_back();
  if (text.empty()) return;
  screen_.cputs("\n\r");
  console_text(text);
}

void Velnor::report_missing_config() {
  screen_.cprintf("\n\rUnable to find configuration file!");
  screen_.cprintf("\n\rPress any key to continue.");
  kit_.keyboard().getch();
}

bool Velnor::open_port(platform::Lpt lpt, std::string* reason) {
  const int base = port_table().of(lpt);
  const int old_port = driver_->port();
  try {
    platform::PortIo& io = board_->open(lpt);
    show_board_messages();
    driver_->set_port(base);
    driver_->attach(&io);
    driver_->set_port_mode();
  } catch (const BoardError& refused) {
    show_board_messages();
    driver_->attach(nullptr);
    driver_->set_port(old_port);
    *reason = refused.what();
    return false;
  }
  return true;
}

bool Velnor::release_if_started() {
  if (!started_) return false;
  started_ = false;
  try {
    driver_->release_chip();
    return true;
  } catch (const BoardError&) {
    // The port failed; the chip cannot be reached any more.
  } catch (const driver::NoPortError&) {
  }
  return false;
}

bool Velnor::start_port(platform::Lpt lpt, bool in_window, std::string* reason) {
  std::string ignored;
  if (reason == nullptr) reason = &ignored;
  if (!make_board(reason)) return false;
  if (port_table().of(lpt) == 0) {
    *reason = no_base_reason(lpt);
    return false;
  }
  release_if_started();
  if (!open_port(lpt, reason)) return false;
  presentport = lpt_labels[platform::lpt_number(lpt)];
  if (in_window) {
    screen_.cprintf("%s", power_off_prompt);
  } else {
    screen_.printf("%s", power_off_prompt);
  }
  kit_.keyboard().getch();
  screen_.cprintf("%s", power_on_prompt);
  kit_.keyboard().getch();
  return begin_programming(reason);
}

bool Velnor::begin_programming(std::string* reason) {
  // Started before it begins, so that a stop in the middle still releases the chip.
  started_ = true;
  try {
    driver_->init_programmer();
  } catch (const BoardError& failed) {
    started_ = false;
    driver_->attach(nullptr);
    *reason = failed.what();
    return false;
  }
  return true;
}

void Velnor::report_reason(std::string_view reason) {
  screen_.cputs("\n\r");
  console_text(reason);
  screen_.cprintf("\n\rPress any key to continue.");
}

void Velnor::report_and_wait(std::string_view reason) {
  report_reason(reason);
  kit_.keyboard().getch();
}

void Velnor::startup() {
  screen_.clrscr();
  // determineport: the board's table in place of the BIOS words (all 0 without a board).
  std::string reason;
  const bool have_board = make_board(&reason);
  const platform::PortChoice choice = platform::determineport({services_.config});
  if (choice.config_missing) report_missing_config();
  if (choice.lpt) {
    presentport = lpt_labels[platform::lpt_number(*choice.lpt)];
    if (driver_) driver_->set_port(port_table().of(*choice.lpt));
  }
  // set_port_mode, on a port that has a base only.
  bool opened = false;
  if (have_board && choice.lpt && driver_->port() != 0) opened = open_port(*choice.lpt, &reason);
  if (!reason.empty()) report_and_wait(reason);
  screen_.printf("%s", power_off_prompt);
  kit_.keyboard().getch();
  screen_.cprintf("%s", power_on_prompt);
  kit_.keyboard().getch();
  if (opened && !begin_programming(&reason)) report_and_wait(reason);
  kit_.determinevideo();
  screen_.clrscr();
  const ui::Palette& p = kit_.palette();
  screen_.textattr(p.att1);
  kit_.setwindow(1, 1, 80, 25, 0, main_heading, p.att5);
  kit_.logo();
  screen_.clrscr();
  response_ = 0;
}

void Velnor::main_loop() {
  for (;;) {
    const ui::Palette& p = kit_.palette();
    screen_.textattr(p.att5);
    screen_.cprintf("\n\r   MENU                          ");
    screen_.cprintf("PRESENT SETTINGS                \n\r");
    for (int count = 0; count < rule_length; ++count) screen_.cprintf("%c", rule_character);
    screen_.textattr(p.att2);
    screen_.cprintf("\n\r%s", blanks33);
    screen_.cprintf("The selected printer port is %s %.4XH\n\n\r", presentport.c_str(),
                    static_cast<unsigned>(port()));
    screen_.cprintf("%s", blanks33);
    // The name as a picker cell shows it, and no more of the six wiping blanks than end
    // the line short of the frame: a line that filled the last column would wrap, and the
    // line feeds after it would put the device line a row too low.
    const std::string file = ui::shown_name(presentfile);
    const int wipe = std::min(6, panel_file_room - static_cast<int>(file.size()));
    screen_.cprintf("The current file loaded is %s%.*s\n\n\r", file.c_str(), wipe, "      ");
    screen_.cprintf("%s", blanks33);
    screen_.cprintf("The current device %.*s      \n\n\r", static_cast<int>(device->name.size()),
                    device->name.data());
    screen_.textattr(blanks_attribute);
    screen_.cprintf("%s", blanks33);
    kit_.cursor(4, 4);
    response_ = kit_.menu(response_, menu_entries, static_cast<char>(p.att1),
                          static_cast<char>(p.att3), main_menu);
    const int xposition = screen_.wherex();
    const int yposition = screen_.wherey();
    screen_.gettext(1, 1, 80, 25, text_.data());
    dispatch(response_);
    screen_.puttext(1, 1, 80, 25, text_.data());
    kit_.cursor(yposition, xposition);
    kit_.retwindow(1, 1, 80, 25);
    if (response_ == quit_entry) break;
  }
}

void Velnor::exit_sequence() {
  screen_.window(1, 1, 80, 25);
  screen_.clrscr();
  release_if_started();
  screen_.cprintf("%s", power_down_prompt);
  screen_.cprintf("\n\n\n\n\n\r%.*s", static_cast<int>(credit.size()), credit.data());
  kit_.keyboard().getch();
  screen_.clrscr();
}

void Velnor::dispatch(int index) {
  switch (index) {
    case 0: read_sig(); break;
    case 1: select_device(); break;
    case 2: read_file(); break;
    case 3: read_hex_file(); break;
    case 4: chip_erase_screen(); break;
    case 5: blank_check_screen(); break;
    case 6: write_data_screen(); break;
    case 7: verify_screen(); break;
    case 8: write_lock_bits_screen(); break;
    case 9: read_data_screen(); break;
    case 10: write_file(); break;
    case 11: select_port(); break;
    default: break;
  }
}

}  // namespace velnor::app
