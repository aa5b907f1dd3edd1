#pragma once
// velnor, the interactive programmer: the program-wide state in one object, the main
// screen and menu loop, and the twelve actions of the menu. Everything is drawn into the
// screen model through the kit; a terminal, when there is one, only shows the model.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "console/keyboard.h"
#include "console/screen.h"
#include "driver/devices.h"
#include "driver/driver.h"
#include "image/image.h"
#include "platform/board.h"
#include "velnor/kit.h"
#include "velnor/pickfile.h"

namespace velnor::app {

// Makes the board of VELNOR_BOARD (with VELNOR_TRACE); throws BoardError when it is
// refused. Called once, at start-up.
using BoardMaker = std::function<std::unique_ptr<platform::Board>()>;

struct Services {
  BoardMaker make_board;
  std::filesystem::path config = "velnor.cfg";
  // The directory the file picker lists; null: the current directory.
  ui::Listing* listing = nullptr;
};

// The 13 entries of the main menu, in their 17-byte cells.
inline constexpr int menu_entries = 13;
inline constexpr int quit_entry = 12;
extern const char main_menu[menu_entries][17];

class Velnor {
 public:
  Velnor(console::Screen& screen, console::Keyboard& keyboard, Services services);
  ~Velnor();
  Velnor(const Velnor&) = delete;
  Velnor& operator=(const Velnor&) = delete;

  // The whole run: start-up, the main loop, the exit. Returns the exit status.
  int main();

  // Program-wide state, as the settings panel shows it.
  std::string presentfile = "NOTHING";
  std::string presentport = "LPT1: ";
  const driver::Device* device = &driver::device_table[1];
  image::Image image;  // data, byte_count (2048 at start), loaded

  // The chip screens.
  void read_sig();
  void chip_erase_screen();
  void blank_check_screen();
  void write_data_screen();
  void verify_screen();
  void write_lock_bits_screen();
  void read_data_screen();
  // The settings and file screens.
  void select_device();
  void select_port();
  void read_file();
  void read_hex_file();
  void write_file();

  // Runs the action of menu entry `index` (0 to 11); 12 runs nothing.
  void dispatch(int index);

  ui::Kit& kit() { return kit_; }
  console::Screen& screen() { return screen_; }
  // The driver once a board exists (null before start-up or when it could not be made).
  driver::Driver* driver() { return driver_.get(); }
  platform::Board* board() { return board_.get(); }
  // A port has been opened and init_programmer has begun: chip screens may drive it.
  bool board_started() const { return started_; }

 private:
  console::Screen& screen_;
  ui::Kit kit_;
  Services services_;
  std::unique_ptr<platform::Board> board_;
  std::unique_ptr<driver::Driver> driver_;
  bool started_ = false;
};

}  // namespace velnor::app
