// A small program on the kit for the terminal test: the main frame, the mark and a menu of
// three entries; it prints the chosen index on standard output once the terminal is back.
#include <signal.h>

#include <cstdio>

#include "console/terminal.h"
#include "platform/real_clock.h"
#include "velnor/kit.h"

namespace {

const char entries[3][17] = {"FIRST ENTRY    ", "SECOND ENTRY   ", "THIRD ENTRY    "};

}  // namespace

int main() {
  using namespace velnor;
  console::Screen screen;
  platform::RealClock clock;
  int chosen = -1;
  try {
    console::Terminal terminal(screen, clock);
    ui::Kit kit(screen, terminal);
    kit.determinevideo();
    const ui::Palette& p = kit.palette();
    screen.clrscr();
    screen.textattr(p.att1);
    kit.setwindow(1, 1, 80, 25, 0, "Kit demo", p.att5);
    kit.logo();
    screen.clrscr();
    chosen = kit.menu(0, 3, static_cast<char>(p.att1), static_cast<char>(p.att3), entries);
  } catch (const console::Interrupted& interrupted) {
    ::signal(interrupted.signal_number(), SIG_DFL);
    ::raise(interrupted.signal_number());
    return 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kit_demo: %s\n", error.what());
    return 1;
  }
  std::printf("kit_demo chose %d\n", chosen);
  return 0;
}
