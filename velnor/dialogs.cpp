/*
 * Reads keys one at a time and echoes only those it accepts, so the screen shows just what the
 * caller gets back.
 */
#include <algorithm>

#include "velnor/kit.h"

namespace velnor::ui {

namespace {
constexpr int enter = 13;
constexpr int backspace = 8;
}  // namespace

char Kit::yesno() {
  for (;;) {
    const int code = keyboard_.getch();
    if (code == 'y' || code == 'Y' || code == 'n' || code == 'N') {
      screen_.cprintf("%c", code);
      return static_cast<char>(code);
    }
  }
}

void Kit::getstring(char* name, std::size_t limit) {
  const std::size_t most = std::min(limit, getstring_max);
  std::size_t count = 0;
  // The longest text ends the input at once; a caller's shorter limit only stops storing.
  while (count < getstring_max) {
    const int code = keyboard_.getch();
    if (code == enter) break;
    if (code == backspace) {
      if (count > 0) {
        screen_.putch(backspace);
        screen_.cputs(" \b");
        --count;
      }
      continue;
    }
    // Once a shorter limit is full, only Enter and backspace still act: with limit 8, a ninth
    // character is neither echoed nor stored.
    if (count == most) continue;
    screen_.putch(code);
    name[count++] = static_cast<char>(code);
  }
  name[count] = '\0';
}

void Kit::getstring(std::span<char> name) {
  // An empty span has no room for the terminator, and its size minus 1 would wrap to a huge limit.
  if (name.empty()) return;
  getstring(name.data(), name.size() - 1);
}

}  // namespace velnor::ui
