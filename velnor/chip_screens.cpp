// The seven screens that work on the chip. Each opens its window (chip_windows.h); a
// board that fails inside an operation is reported on a line of its own before the
// closing prompt. While no board is started the menu runs none of them (main_menu.h).
#include <cstdio>
#include <string>
#include <vector>

#include "platform/error.h"
#include "velnor/velnor.h"

namespace velnor::app {

namespace {

// Both lock bit questions print these lines. Each one starts with its own line break, so it
// follows whatever text stands before it.
constexpr const char* lock_bit_warning[] = {
    "\n\rWarning once this bit is programmed no",
    "\n\rfurther programming of the device is possible!!",
};

// Any key other than y or Y counts as a no, so a stray key never programs a lock bit.
bool yes(char answer) { return answer == 'y' || answer == 'Y'; }

}  // namespace

void Velnor::no_port_line() {
  screen_.cprintf("\n\r%.*s", static_cast<int>(no_port_text.size()), no_port_text.data());
}

// The carriage return puts each index over the last one. Nothing is erased, so a shorter number
// would leave old digits behind: 9 after 10 would show as 90.
void Velnor::progress(int index) { screen_.cprintf("\r%d", index); }

void Velnor::closing_prompt(const char* text) {
  screen_.cprintf("%s", text);
  kit_.keyboard().getch();
}

void Velnor::report_board_failure(std::string_view operation, const Error& failure) {
  std::string line = std::string(operation) + " stopped: " + failure.what();
  if (dynamic_cast<const driver::NotReadyError*>(&failure) != nullptr)
    line += ". The chip was left at rest.";
  window_text(line);
}

void Velnor::window_text(std::string_view text) {
  // Broken between words to the window's width less one (a full row would wrap by
  // itself), so that no word is cut at the edge.
  console::text_info window{};
  screen_.gettextinfo(&window);
  const std::size_t width = static_cast<std::size_t>(window.winright - window.winleft);
  std::string_view rest = text;
  while (!rest.empty()) {
    std::size_t cut = rest.size();
    if (cut > width) {
      cut = rest.rfind(' ', width);
      if (cut == std::string_view::npos || cut == 0) cut = width;
    }
    screen_.cputs("\n\r");
    screen_.cputs(rest.substr(0, cut));
    rest.remove_prefix(cut);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  }
}

// Runs `body` on the board; a failure of the board or the chip is reported, and a stop
// goes on up.
template <typename Body>
void Velnor::on_board(std::string_view operation, Body&& body) {
  // Only Error is caught. After one, control returns normally and chip_screen goes on to its
  // closing prompt; any other exception skips that prompt.
  try {
    body();
  } catch (const Error& failure) {
    report_board_failure(operation, failure);
  }
}

void Velnor::open_chip_window(const ChipWindow& window) {
  // The window holds a pointer to a palette member, so the colour is looked up in the current
  // palette each time a window opens.
  screen_.textattr(kit_.palette().*window.text_attribute);
  kit_.setwindow(window.left, window.top, window.right, window.bottom, window.style,
                 window.heading, kit_.palette().att2);
}

void Velnor::no_board_screen(const ChipWindow& window) {
  open_chip_window(window);
  if (missing_port_.empty())
    no_port_line();
  else
    window_text(missing_port_);
  closing_prompt(window.closing);
}

// Opens the screen's window, runs `body` on the board, then the closing prompt and its key.
template <typename Body>
void Velnor::chip_screen(const ChipWindow& window, std::string_view operation, Body&& body) {
  open_chip_window(window);
  on_board(operation, body);
  closing_prompt(window.closing);
}

void Velnor::read_sig() {
  chip_screen(signature_window, "Reading the signature", [&] {
    screen_.cprintf("\n\rThe device signature is");
    const driver::Signature signature = operations().read_signature();
    screen_.cprintf("  %Xh", static_cast<unsigned>(signature.byte0));
    screen_.cprintf("  %Xh", static_cast<unsigned>(signature.byte1));
    const driver::Device* found = driver::device_by_signature(signature.byte0, signature.byte1);
    if (found != nullptr) {
      settings_.device = found;
      screen_.cprintf("\n\rDevice changed to %.*s.", static_cast<int>(found->name.size()),
                      found->name.data());
    } else {
      screen_.cprintf("\n\rUnrecognized device.");
    }
  });
}

void Velnor::chip_erase_screen() {
  chip_screen(erase_window, "Erasing", [&] {
    screen_.cprintf("\r\n\nErasing\r\n");
    operations().erase();
  });
}

void Velnor::blank_check_screen() {
  chip_screen(blank_check_window, "The blank check", [&] {
    const int blank =
        operations().blank_check(settings_.device_bytes().size(), [this](int index) { progress(index); }).count;
    if (blank != 0) {
      screen_.cprintf("\n\rThere are %d locations not erased.", blank);
    } else {
      screen_.cprintf("\n\rThe chip is blank.");
    }
  });
}

void Velnor::write_data_screen() {
  chip_screen(program_window, "Programming", [&] {
    if (settings_.loaded == 0) {
      screen_.cprintf("\n\rThere is no data in memory to program \n\rinto the chip.");
      screen_.cprintf("\n\rGo back and load a BIN file into memory.");
      return;
    }
    screen_.cprintf("\r\n\nProgramming\r\n");
    operations().program(settings_.device_bytes(), [this](int index) { progress(index); });
  });
}

void Velnor::verify_screen() {
  chip_screen(verify_window, "Verifying", [&] {
    if (settings_.loaded == 0) {
      screen_.cprintf("\n\rThere is no data in memory to verify \n\rthe chip with.");
      screen_.cprintf("\n\rGo back and load a BIN file into memory.");
      return;
    }
    const int incorrect =
        operations().verify(settings_.device_bytes(), [this](int index) { progress(index); }).count;
    if (incorrect != 0) {
      screen_.cprintf("\n\rThere are %d locations that do not verify.", incorrect);
    } else {
      screen_.cprintf("\n\rAll locations verify OK.");
    }
  });
}

void Velnor::write_lock_bits_screen() {
  chip_screen(lock_bits_window, "Programming the lock bits", [&] {
    // Each bit's warning and question just before it would be programmed.
    operations().write_lock_bits(
        [this](int bit) {
          screen_.cprintf("\n\r\nProgramming lock bit %d", bit);
          for (const char* line : lock_bit_warning) screen_.cprintf("%s", line);
          if (bit == 2) {
            screen_.cprintf("\n\rAlso the device can not be verified");
            screen_.cprintf("\n\rand it will always test as blank!!");
          }
          screen_.cprintf("\n\rDo you wish to program the bit Y/N?");
          return yes(kit_.yesno());
        });
  });
}

void Velnor::read_data_screen() {
  settings_.image.clear_data(settings_.device_bytes().size());
  chip_screen(read_window, "Reading the chip", [&] {
    const std::vector<std::uint8_t> chip =
        operations().read(settings_.device_bytes().size(), [this](int index) { progress(index); });
    settings_.image.write(0, chip);
    screen_.cprintf("\n\n\rThe code data contents of the chip has");
    screen_.cprintf("\n\rtransferred to memory.");
  });
}

}  // namespace velnor::app
