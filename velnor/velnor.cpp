#include "velnor/velnor.h"

#include <utility>

namespace velnor::app {

const char main_menu[menu_entries][17] = {
    "READ SIGNATURE ", "SELECT DEVICE  ", "LOAD BIN FILE  ", "LOAD HEX FILE  ",
    "CHIP ERASE     ", "BLANK CHECK    ", "PROGRAM CHIP   ", "VERIFY         ",
    "WRITE LOCK BITS", "READ CHIP      ", "WRITE BIN FILE ", "SELECT PORT    ",
    "QUIT TO DOS    ",
};

Velnor::Velnor(console::Screen& screen, console::Keyboard& keyboard, Services services)
    : screen_(screen), kit_(screen, keyboard), services_(std::move(services)) {}

Velnor::~Velnor() = default;

int Velnor::main() { return 0; }

void Velnor::dispatch(int) {}

}  // namespace velnor::app
