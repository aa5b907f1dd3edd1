#pragma once
// The whole of velnor on the screen model: a scripted keyboard that keeps a copy of the
// screen at every key wait, a simulated board on the virtual clock (its state file and
// velnor.cfg in a folder of the test's own) seen through a text trace, and readers for
// what the model and the trace hold.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "console/keyboard.h"
#include "console/screen.h"
#include "platform/trace.h"
#include "sim/sim_board.h"
#include "tests/support/image_pattern.h"
#include "tests/support/port_b_words.h"
#include "tests/support/temp_dir.h"
#include "velnor/main_menu.h"
#include "tests/velnor/settings_probe.h"
#include "velnor/velnor.h"

namespace velnor::app::testing {

using test_support::port_b_words;

// A scripted keyboard that, before each keystroke it hands out, copies the screen into
// `shots` (so shots[n] is the screen at the n-th key wait).
class ShotKeyboard final : public console::Keyboard {
 public:
  explicit ShotKeyboard(const console::Screen& screen) : screen_(screen) {}
  ShotKeyboard& type(std::string_view text) {
    script_.type(text);
    return *this;
  }
  ShotKeyboard& enter() { return type("\r"); }
  ShotKeyboard& press(std::uint8_t scan_code) {
    script_.press(scan_code);
    return *this;
  }
  // The main menu's bar moved from where the last choice left it to the entry of that
  // name, and Enter. The bar starts on the first entry at each start-up (first_menu()).
  ShotKeyboard& choose(std::string_view entry) {
    const int to = menu_index(entry);
    for (; bar_ < to; ++bar_) press(console::scan::DOWN);
    for (; bar_ > to; --bar_) press(console::scan::UP);
    return enter();
  }
  ShotKeyboard& first_menu() {
    bar_ = 0;
    return *this;
  }
  bool empty() const { return script_.empty(); }

  std::vector<console::Screen> shots;
  // Called at each key wait, after the shot.
  std::function<void()> at_wait;

 protected:
  console::Keystroke next_keystroke() override {
    shots.push_back(screen_);
    if (at_wait) at_wait();
    return script_.bioskey();
  }

 private:
  const console::Screen& screen_;
  console::ScriptedKeyboard script_;
  int bar_ = 0;
};

// The text of screen rows, 0-based, without trailing blanks.
inline std::string row(const console::Screen& screen, int r, int from = 0, int to = 79) {
  std::string text = screen.row_text(r).substr(static_cast<std::size_t>(from),
                                               static_cast<std::size_t>(to - from + 1));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The interior rows of a window given in 1-based screen corners, trailing blanks gone,
// one line each, trailing empty lines dropped.
inline std::vector<std::string> window_lines(const console::Screen& screen, int left, int top,
                                             int right, int bottom) {
  std::vector<std::string> lines;
  for (int r = top; r <= bottom - 2; ++r) lines.push_back(row(screen, r, left, right - 2));
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// The window of the six screens at 30, 12, 80, 25, and READ SIGNATURE's.
inline std::vector<std::string> wide_window(const console::Screen& screen) {
  return window_lines(screen, 30, 12, 80, 25);
}
inline std::vector<std::string> signature_window(const console::Screen& screen) {
  return window_lines(screen, 5, 3, 70, 15);
}

// Bus accesses in a text trace (outb, outw and inb lines).
inline int bus_accesses(const std::string& trace) {
  int n = 0;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);)
    if (line.find(" outb ") != std::string::npos || line.find(" outw ") != std::string::npos ||
        line.find(" inb ") != std::string::npos)
      ++n;
  return n;
}

class VelnorFixture : public ::testing::Test {
 protected:
  // The board velnor will make: the simulated one with `sim_options` (virtual clock and
  // the folder's state file added), traced into `trace`.
  // Each call gets a state file of its own, which starts missing: an erased chip.
  void use_sim(const std::string& sim_options) {
    options_ = sim_options;
    state = scratch / ("chip" + std::to_string(++boards_));
    sim = nullptr;
    make_board = [this] { return traced_sim(); };
  }
  // The simulated board of use_sim, traced: what velnor gets, or what a test's double
  // wraps.
  std::unique_ptr<platform::Board> traced_sim() {
    auto board = std::make_unique<sim::SimBoard>(
        sim::parse_options(options_ + ",clock=virtual,state=" + state.string()),
        messages.stream());
    sim = board.get();
    return std::make_unique<platform::TraceBoard>(std::move(board), trace,
                                                  platform::make_text_trace);
  }

  void SetUp() override {
    use_sim("chip=2051");
    scratch.write("velnor.cfg", "1");
  }

  // The program object with the fixture's services; `mono` starts it on a monochrome
  // adapter.
  Velnor& program(bool mono = false) {
    screen.set_monochrome(mono);
    Services services;
    services.make_board = make_board;
    services.config = scratch / "velnor.cfg";
    services.board_messages = &messages;
    velnor = std::make_unique<Velnor>(screen, keys, std::move(services));
    return *velnor;
  }

  // Runs main until it returns (its status) or the script runs out (-1): a stop, on whose
  // way out the chip is released.
  int run(bool mono = false) {
    Velnor& v = velnor ? *velnor : program(mono);
    try {
      return v.main();
    } catch (const console::ScriptEnded&) {
      return -1;
    }
  }

  // The words written to port B as the keys left the board: without the release that the
  // end of the script brought, once, as the last word.
  std::vector<unsigned> words_left_by_keys() const {
    std::vector<unsigned> words = port_b_words(trace.str());
    EXPECT_FALSE(velnor->board_started());
    if (words.empty() || words.back() != driver::CTRL_RELEASE) {
      ADD_FAILURE() << "the chip was not released at the end of the keys";
      return words;
    }
    words.pop_back();
    EXPECT_TRUE(words.empty() || words.back() != driver::CTRL_RELEASE) << "released twice";
    return words;
  }

  // Start-up keys of a run whose velnor.cfg is there: the two power prompts.
  ShotKeyboard& started() { return keys.type("ab").first_menu(); }

  // The pattern of `seed` as a loaded image (the tests load through the image API).
  void load(unsigned seed) {
    settings(*velnor).image.write(0, test_support::pattern_bytes(settings(*velnor).device_bytes().size(), seed));
    settings(*velnor).loaded = 1;
  }

  test_support::TempDir scratch;
  std::ostringstream trace;
  BoardMessages messages;
  console::Screen screen;
  ShotKeyboard keys{screen};
  BoardMaker make_board;
  sim::SimBoard* sim = nullptr;
  std::filesystem::path state;
  std::unique_ptr<Velnor> velnor;

 private:
  std::string options_;
  int boards_ = 0;
};

}  // namespace velnor::app::testing
