#include "velnor/kit.h"

namespace velnor::ui {

namespace {

// Eighteen backspaces take the cursor back to the window's left edge from behind an
// entry, since console output never moves left of it; then the entry is written again.
constexpr const char* redraw_entry =
    "\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b   %s";

constexpr int enter = 13;

}  // namespace

int Kit::menu(int current, int num, char att1, char att2, const char (*info)[17]) {
  const auto normal = static_cast<unsigned char>(att1);
  const auto bar = static_cast<unsigned char>(att2);
  cursoroff();
  screen_.textattr(normal);
  int top = 0;
  for (int i = 0; i < num; ++i) {
    screen_.cprintf("\n\r   %s", info[i]);
    if (i == 0) top = screen_.wherey();
  }
  const auto show = [&](unsigned char attribute) {
    screen_.textattr(attribute);
    screen_.cprintf(redraw_entry, info[current]);
    screen_.textattr(normal);
  };
  screen_.gotoxy(screen_.wherex(), top + current);
  show(bar);
  for (int code = keyboard_.getch(); code != enter; code = keyboard_.getch()) {
    if (code == console::scan::DOWN && current < num - 1) {
      show(normal);
      ++current;
      screen_.gotoxy(screen_.wherex(), screen_.wherey() + 1);
      show(bar);
    } else if (code == console::scan::UP && current > 0) {
      show(normal);
      --current;
      screen_.gotoxy(screen_.wherex(), screen_.wherey() - 1);
      show(bar);
    }
  }
  cursoron();
  return current;
}

}  // namespace velnor::ui
