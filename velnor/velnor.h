#pragma once
// velnor, the interactive programmer: the program-wide state in one object, the main
// screen and menu loop, and the twelve actions of the menu. Everything is drawn into the
// screen model through the kit; a terminal, when there is one, only shows the model.
#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>

#include "console/keyboard.h"
#include "console/screen.h"
#include "driver/devices.h"
#include "image/image.h"
#include "platform/board.h"
#include "platform/clock.h"
#include "platform/port_choice.h"
#include "programmer/board_settings.h"
#include "programmer/operations.h"
#include "programmer/programmer.h"
#include "programmer/session.h"
#include "velnor/chip_windows.h"
#include "velnor/kit.h"
#include "velnor/pickfile.h"

namespace velnor::app {

// Makes the board of VELNOR_BOARD (with VELNOR_TRACE); throws BoardError when it is
// refused. Called at start-up, and again by start_port while no board could be made.
using programmer::BoardMaker;

// Where the board writes its own lines (the simulator's opening line, its save failures
// and its fault summary). velnor shows what has come in at start-up in the console; the
// rest goes to standard error once the terminal is gone (terminal_main.cpp).
class BoardMessages {
 public:
  std::ostream& stream() { return stream_; }
  // What has come in since the last take, and forgets it.
  std::string take() {
    std::string text = stream_.str();
    stream_.str({});
    return text;
  }

 private:
  std::ostringstream stream_;
};

struct Services {
  BoardMaker make_board;
  std::filesystem::path config = platform::config_file_name;
  // The directory the file picker lists; null: the current directory.
  ui::Listing* listing = nullptr;
  // The stream the board was made to write to; null: its lines are not shown.
  BoardMessages* board_messages = nullptr;
  // The driver's waits (VELNOR_TIMING).
  const driver::Timing* timing = &driver::standard_timing;
};

// The credit line of the power-down prompt at exit.
inline std::string credit() { return driver::credit_line("velnor"); }

// presentport's labels of LPT1 and LPT2.
inline constexpr const char* lpt_labels[] = {"LPT1: ", "LPT2: "};

// The line every chip screen writes, after its heading, while no board is started.
inline constexpr std::string_view no_port_text = "No printer port is selected: use SELECT PORT.";

// The program-wide settings the panel shows, and the image the screens load, program,
// read and save.
struct Settings {
  std::string presentfile = "NOTHING";
  std::string presentport = "LPT1: ";
  const driver::Device* device = driver::device_by_name(driver::start_device_name);
  image::FileImage image{0x00};  // data: all 0x00 at start
  std::int16_t loaded = 0;         // set by a HEX or BIN load, never cleared
  // The image's bytes over the device: what the chip screens program and compare.
  std::span<const std::uint8_t> device_bytes() const {
    return image.bytes(static_cast<std::size_t>(device->size));
  }
};

namespace testing {
// What a test of the screens sets before it runs one (tests/velnor).
class SettingsProbe;
}  // namespace testing

class Velnor : private programmer::Operator {
 public:
  Velnor(console::Screen& screen, console::Keyboard& keyboard, Services services);
  ~Velnor();
  Velnor(const Velnor&) = delete;
  Velnor& operator=(const Velnor&) = delete;

  // The whole run: start-up, the main loop, the exit. Returns 0 after QUIT TO DOS. A
  // Stop (a stop signal, the terminal gone, the end of a test's keys) or a fault passes
  // out of it, but only after the chip's session has ended: the chip is released once on
  // every way out. No screen call is made on the way out.
  int main();

  // The program-wide settings, as the panel shows them, and the image.
  const Settings& settings() const { return settings_; }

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

  // Runs the action of main_menu[index] (main_menu.h); QUIT TO DOS runs nothing. An
  // action that needs a board, while none is started, only opens its window and says so.
  void dispatch(int index);

  ui::Kit& kit() { return kit_; }
  console::Screen& screen() { return screen_; }
  // The driver: made with the board, on its clock, and attached to an opened port only
  // while board_started(). Null while there is no board.
  driver::Driver* driver() { return programmer_ ? &programmer_->driver() : nullptr; }
  // The driver's port, which the settings panel shows: 0 while there is no board.
  int port() const { return programmer_ ? programmer_->base() : 0; }
  // The board of VELNOR_BOARD; null when it could not be made.
  platform::Board* board() { return programmer_ ? &programmer_->board() : nullptr; }
  // A port has been opened and the chip's session has begun: chip screens may drive it.
  bool board_started() const { return chip_.has_value(); }

  // The port's base in the parallel-port table that stands for the BIOS words: the
  // board's, or 0 (no port fitted) when there is no board.
  int base_of(platform::Lpt lpt) const;

  // (Re)starts the board on `lpt` inside the current run, as start-up does: when the
  // chip was started on a port, release_chip there first; then open the port through
  // the board (making the board first if it could not be made at start-up), set the
  // driver's port to the port's base and presentport to its label,
  // attach, set_port_mode, the two power prompts ("Turn the power off and place the
  // device in the socket. Press any key." and "Turn the power on. Press any key.", each
  // after "\n\r" and followed by a key wait) and init_programmer. Both prompts go through
  // cprintf into the active window (at start-up the first goes through printf).
  // Throws BoardError, with the platform's reason (which says what to do) and no prompt,
  // when the port has no base in the port table (nothing is touched), or when the board
  // cannot be made or the port cannot be opened or set up: then `port` and presentport
  // stay as they were, but a port that was started has been released and let go, so
  // board_started() is false until a start_port succeeds.
  void start_port(platform::Lpt lpt);

  // Writes no_port_text on a line of its own ("\n\r" first) at the cursor: what every
  // chip screen shows instead of touching the board while board_started() is false.
  void no_port_line();

  // After main() let a stop pass: whether the chip had been powered up and was released
  // (on the way out or before), so that the power can be switched off.
  bool stopped_after_release() const { return chip_released_; }

 private:
  // The power prompts in the console, each with its key: the first through printf at
  // start-up, everything else through cprintf into the active window.
  void power_prompt(programmer::PowerPrompt prompt) override;
  programmer::Operations operations() { return {*programmer_, *this}; }
  void startup();
  void main_loop();
  void exit_sequence();
  void report_missing_config(const platform::PortChoice& choice);
  // Opens `lpt`, which the board's table gives a base, and sets it up (set_port_mode);
  // throws the board's fault with nothing started.
  void open_port(platform::Lpt lpt);
  // Begins the chip's session on the open port; throws the board's fault with the port
  // let go.
  void begin_programming();
  // `reason` on a line of its own and "Press any key to continue."; then, for the
  // second, one key code.
  void report_reason(std::string_view reason);
  void report_and_wait(std::string_view reason);
  void show_board_messages();
  // Console text with "\n" as "\n\r", so that a message of several lines keeps its left edge.
  void console_text(std::string_view text);
  void progress(int index);
  void closing_prompt(const char* text);
  // Ends the chip's session, if one is open: release_chip once.
  void end_session();
  // A board operation's failure on a line of its own: what failed and what became of
  // the chip.
  void report_board_failure(std::string_view operation, const Error& failure);
  // `text` on lines of its own, broken between words to the active window's width.
  void window_text(std::string_view text);
  template <typename Body>
  void on_board(std::string_view operation, Body&& body);
  template <typename Body>
  void chip_screen(const ChipWindow& window, std::string_view operation, Body&& body);
  void open_chip_window(const ChipWindow& window);
  // A chip screen while no board is started: its window, the one line, its closing prompt.
  void no_board_screen(const ChipWindow& window);
  // Makes the board of VELNOR_BOARD if there is none yet; throws BoardError when it is
  // refused.
  void make_board();
  template <typename Load>
  void load_file(const char* title, const char* pattern, Load&& load);
  std::unique_ptr<std::istream> open_picked(const std::filesystem::path& path,
                                            const std::string& name);
  void cannot_read(const std::string& name, const FileError& failed);

  friend class testing::SettingsProbe;

  Settings settings_;
  console::Screen& screen_;
  ui::Kit kit_;
  Services services_;
  std::optional<programmer::Programmer> programmer_;
  // After the programmer, so that it ends first.
  std::optional<programmer::Session> chip_;
  // Where the next insert prompt goes: the active window, or printf's whole screen.
  bool prompts_in_window_ = false;
  // A session ended with the chip reached, and none has begun since.
  bool chip_released_ = false;
  // What start-up said of the port velnor.cfg selects when the machine has no such port,
  // until a port starts: the chip screens say it in place of no_port_text.
  std::string missing_port_;
  int response_ = 0;
  std::array<unsigned char, 4000> text_{};
};

}  // namespace velnor::app
