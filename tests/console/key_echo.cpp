// A small program on the terminal for the terminal test: a double frame with a mark on its
// bottom edge, and the DOS key codes of each key pressed, numbered, on the screen. 'q' ends
// it; then it prints every code it read on standard output, once the terminal is back.
#include <cstdio>
#include <string>

#include "console/terminal.h"
#include "platform/real_clock.h"
#include "platform/signals.h"
#include "tests/support/terminal_program.h"

namespace {

void draw_frame(velnor::console::Screen& screen) {
  constexpr std::uint8_t attribute = 0x1F;
  const auto put = [&](int row, int column, std::uint8_t code, int count = 1) {
    screen.bios_set_cursor(row, column);
    screen.bios_write(code, attribute, count);
  };
  const auto edge = [&](int row, std::uint8_t left, std::uint8_t right) {
    put(row, 0, left);
    put(row, 1, 0xCD, 78);
    put(row, 79, right);
  };
  edge(0, 0xC9, 0xBB);
  for (int row = 1; row < 24; ++row)
    for (const int column : {0, 79}) put(row, column, 0xBA);
  edge(24, 0xC8, 0xBC);
  const std::string mark = "\xB5KEYS\x04\xC6";
  for (std::size_t i = 0; i < mark.size(); ++i)
    put(24, 60 + static_cast<int>(i), static_cast<std::uint8_t>(mark[i]));
  screen.window(3, 3, 78, 23);
  screen.textattr(attribute);
  screen.clrscr();
}

}  // namespace

int main() {
  using namespace velnor;
  console::Screen screen;
  platform::RealClock clock;
  std::string all;
  const int status = test_support::run_terminal_program("key_echo", [&] {
    const platform::StopSignals stops;
    console::Terminal terminal(screen, clock, stops);
    draw_frame(screen);
    screen.cputs("Press keys; q ends.");
    for (int count = 1;; ++count) {
      const int first = terminal.getch();
      std::string key = std::to_string(first);
      if (first == 0) {
        key += ' ';
        key += std::to_string(terminal.getch());
      }
      if (!all.empty()) all += ',';
      all += key;
      screen.gotoxy(1, 3);
      screen.cprintf("key %d: %s        ", count, key.c_str());
      if (first == 'q') break;
    }
  });
  if (status != 0) return status;
  std::printf("key_echo read %s\n", all.c_str());
  return 0;
}
