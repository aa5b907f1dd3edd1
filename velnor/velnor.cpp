#include "velnor/velnor.h"

#include <algorithm>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "platform/error.h"
#include "velnor/main_menu.h"

namespace velnor::app {

namespace {

constexpr const char* main_heading = "ATMEL 89CX051 Programmer V3.0";
constexpr int rule_character = 196;
constexpr int rule_length = 78;
constexpr int blanks_attribute = 0x14;
constexpr const char* blanks33 = "                                 ";
// Columns of the file line left for the name and its wiping blanks before the last one:
// 78 less the 33 blanks, "The current file loaded is " and one.
constexpr int panel_file_room = 78 - 33 - 27 - 1;

// velnor never opens a port without one named, so the second never comes.
constexpr programmer::Remedies remedies{"select the other port.", "Use SELECT PORT."};

}  // namespace

Velnor::Velnor(console::Screen& screen, console::Keyboard& keyboard, Services services)
    : screen_(screen), kit_(screen, keyboard), services_(std::move(services)) {}

Velnor::~Velnor() = default;

int Velnor::main() {
  // However the run ends, the chip is not left powered in a programming mode: its session
  // ends before the front end says anything or the board finishes.
  struct EndOfRun {
    Velnor& program;
    ~EndOfRun() { program.end_session(); }
  } end_of_run{*this};
  startup();
  main_loop();
  exit_sequence();
  return 0;
}

int Velnor::base_of(platform::Lpt lpt) const { return programmer_ ? programmer_->base_of(lpt) : 0; }

void Velnor::make_board() {
  if (programmer_) return;
  std::unique_ptr<platform::Board> board;
  if (services_.make_board) board = services_.make_board();
  if (!board) throw BoardError("velnor has no programmer board to use.");
  // Without a board the port table is empty and nothing was chosen, so the driver has
  // nothing to know before this.
  programmer_.emplace(std::move(board), *services_.timing);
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

void Velnor::report_missing_config(const platform::PortChoice& choice) {
  screen_.cprintf("\n\rUnable to find configuration file!");
  if (!choice.missing_reason.empty())
    screen_.cprintf("\n\r%s: %s.", services_.config.filename().c_str(),
                    choice.missing_reason.c_str());
  screen_.cprintf("\n\rPress any key to continue.");
  kit_.keyboard().getch();
}

void Velnor::open_port(platform::Lpt lpt) {
  try {
    programmer_->open(lpt, remedies);
  } catch (const Error&) {
    show_board_messages();
    throw;
  }
  show_board_messages();
}

void Velnor::end_session() {
  if (!chip_) return;
  if (chip_->end_quietly()) chip_released_ = true;
  chip_.reset();
}

void Velnor::start_port(platform::Lpt lpt) {
  make_board();
  if (base_of(lpt) == 0) {
    throw BoardError(
        programmer::no_such_port(lpt, remedies, programmer_->board().missing_port_advice()));
  }
  end_session();
  open_port(lpt);
  settings_.presentport = lpt_labels[platform::lpt_number(lpt)];
  prompts_in_window_ = true;
  begin_programming();
}

void Velnor::power_prompt(programmer::PowerPrompt prompt) {
  const std::string line = programmer::console_prompt(prompt);
  if (prompt == programmer::PowerPrompt::insert && !prompts_in_window_) {
    screen_.printf("%s", line.c_str());
  } else {
    screen_.cprintf("%s", line.c_str());
  }
  if (prompt != programmer::PowerPrompt::remove) kit_.keyboard().getch();
}

void Velnor::begin_programming() {
  chip_released_ = false;
  chip_.emplace(*programmer_, static_cast<programmer::Operator&>(*this));
  missing_port_.clear();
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
  try {
    make_board();
  } catch (const Error& refused) {
    reason = refused.what();
  }
  const platform::PortChoice choice = platform::determineport({services_.config});
  if (choice.config_missing) report_missing_config(choice);
  if (choice.lpt) {
    settings_.presentport = lpt_labels[platform::lpt_number(*choice.lpt)];
    if (programmer_) programmer_->driver().set_port(base_of(*choice.lpt));
  }
  // set_port_mode, on a port that has a base only. A port the machine does not have is
  // said as the commands say it, and no power prompt asks for a chip it cannot reach.
  bool opened = false;
  if (programmer_ && choice.lpt && programmer_->base() == 0) {
    missing_port_ = programmer::no_such_port(*choice.lpt, remedies,
                                             programmer_->board().missing_port_advice());
    reason = missing_port_;
  } else if (programmer_ && choice.lpt) {
    try {
      open_port(*choice.lpt);
      opened = true;
    } catch (const Error& refused) {
      reason = refused.what();
    }
  }
  if (!reason.empty()) report_and_wait(reason);
  prompts_in_window_ = false;
  if (opened) {
    try {
      begin_programming();
    } catch (const Error& failed) {
      report_and_wait(failed.what());
    }
  } else if (missing_port_.empty()) {
    programmer::ask_power_up(*this);
  }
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
    screen_.cprintf("The selected printer port is %s %.4XH\n\n\r", settings_.presentport.c_str(),
                    static_cast<unsigned>(port()));
    screen_.cprintf("%s", blanks33);
    // The name as a picker cell shows it, and no more of the six wiping blanks than end
    // the line short of the frame: a line that filled the last column would wrap, and the
    // line feeds after it would put the device line a row too low.
    const std::string file = ui::shown_name(settings_.presentfile);
    const int wipe = std::min(6, panel_file_room - static_cast<int>(file.size()));
    screen_.cprintf("The current file loaded is %s%.*s\n\n\r", file.c_str(), wipe, "      ");
    screen_.cprintf("%s", blanks33);
    screen_.cprintf("The current device %.*s      \n\n\r", static_cast<int>(settings_.device->name.size()),
                    settings_.device->name.data());
    screen_.textattr(blanks_attribute);
    screen_.cprintf("%s", blanks33);
    kit_.cursor(4, 4);
    response_ = kit_.menu(response_, menu_entries, static_cast<char>(p.att1),
                          static_cast<char>(p.att3), menu_cells.cell);
    const int xposition = screen_.wherex();
    const int yposition = screen_.wherey();
    screen_.gettext(1, 1, 80, 25, text_.data());
    dispatch(response_);
    screen_.puttext(1, 1, 80, 25, text_.data());
    kit_.cursor(yposition, xposition);
    kit_.retwindow(1, 1, 80, 25);
    if (main_menu[response_].action == nullptr) break;  // QUIT TO DOS
  }
}

void Velnor::exit_sequence() {
  screen_.window(1, 1, 80, 25);
  screen_.clrscr();
  end_session();
  power_prompt(programmer::PowerPrompt::remove);
  screen_.cprintf("\n\n\n\n\n\r%s", credit().c_str());
  kit_.keyboard().getch();
  screen_.clrscr();
}

void Velnor::dispatch(int index) {
  const MenuEntry& entry = main_menu[index];
  if (entry.action == nullptr) return;
  // Without a started board a chip screen touches neither the board nor the image.
  if (entry.needs_board != nullptr && !board_started()) return no_board_screen(*entry.needs_board);
  (this->*entry.action)();
}

}  // namespace velnor::app
