// A small program on the kit for the terminal test: the main frame, the mark and a menu of
// three entries; it prints the chosen index on standard output once the terminal is back.
#include <cstdio>

#include "console/terminal.h"
#include "platform/real_clock.h"
#include "platform/signals.h"
#include "tests/support/terminal_program.h"
#include "velnor/kit.h"

namespace {

const char entries[3][17] = {"FIRST ENTRY    ", "SECOND ENTRY   ", "THIRD ENTRY    "};

}  // namespace

int main() {
  using namespace velnor;
  console::Screen screen;
  platform::RealClock clock;
  int chosen = -1;
  const int status = test_support::run_terminal_program("kit_demo", [&] {
    const platform::StopSignals stops;
    console::Terminal terminal(screen, clock, stops);
    ui::Kit kit(screen, terminal);
    kit.determinevideo();
    const ui::Palette& p = kit.palette();
    screen.clrscr();
    screen.textattr(p.att1);
    kit.setwindow(1, 1, 80, 25, 0, "Kit demo", p.att5);
    kit.logo();
    screen.clrscr();
    chosen = kit.menu(0, 3, static_cast<char>(p.att1), static_cast<char>(p.att3), entries);
  });
  if (status != 0) return status;
  std::printf("kit_demo chose %d\n", chosen);
  return 0;
}
