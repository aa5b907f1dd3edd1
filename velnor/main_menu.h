#pragma once
// The main menu as one table: each entry's label, the action it runs, and whether that
// action needs a started board. The menu's cells, the dispatch and the end of the loop
// are all read from it.
#include <cstddef>
#include <iterator>
#include <stdexcept>
#include <string_view>

#include "velnor/chip_windows.h"
#include "velnor/velnor.h"

namespace velnor::app {

struct MenuEntry {
  std::string_view label;  // exactly 15 characters, as its cell shows it
  // Null for QUIT TO DOS, which runs nothing and ends the loop.
  void (Velnor::*action)();
  // For a screen that works on the chip, its window: while no board is started the
  // action is not run, and the window says so instead. Null for an action that needs
  // no board.
  const ChipWindow* needs_board = nullptr;
};

inline constexpr MenuEntry main_menu[] = {
    {"READ SIGNATURE ", &Velnor::read_sig, &signature_window},
    {"SELECT DEVICE  ", &Velnor::select_device},
    {"LOAD BIN FILE  ", &Velnor::read_file},
    {"LOAD HEX FILE  ", &Velnor::read_hex_file},
    {"CHIP ERASE     ", &Velnor::chip_erase_screen, &erase_window},
    {"BLANK CHECK    ", &Velnor::blank_check_screen, &blank_check_window},
    {"PROGRAM CHIP   ", &Velnor::write_data_screen, &program_window},
    {"VERIFY         ", &Velnor::verify_screen, &verify_window},
    {"WRITE LOCK BITS", &Velnor::write_lock_bits_screen, &lock_bits_window},
    {"READ CHIP      ", &Velnor::read_data_screen, &read_window},
    {"WRITE BIN FILE ", &Velnor::write_file},
    {"SELECT PORT    ", &Velnor::select_port},
    {"QUIT TO DOS    ", nullptr},
};

inline constexpr int menu_entries = static_cast<int>(std::size(main_menu));

// The entries as the 17-byte cells that `menu` steps through: the label, then zero bytes.
struct MenuCells {
  char cell[menu_entries][17];
};
inline constexpr MenuCells menu_cells = [] {
  MenuCells cells{};
  for (int i = 0; i < menu_entries; ++i) {
    const std::string_view label = main_menu[i].label;
    if (label.size() != 15) throw std::logic_error("a menu label is not 15 characters");
    for (std::size_t j = 0; j < label.size(); ++j) cells.cell[i][j] = label[j];
  }
  return cells;
}();

// The index of the entry whose label, without its padding, is `name`.
constexpr int menu_index(std::string_view name) {
  for (int i = 0; i < menu_entries; ++i) {
    std::string_view label = main_menu[i].label;
    label.remove_suffix(label.size() - (label.find_last_not_of(' ') + 1));
    if (label == name) return i;
  }
  throw std::invalid_argument("no menu entry of that name");
}

}  // namespace velnor::app
