#pragma once
// The screen model shown on a Linux terminal through ncursesw, and the terminal's keys
// turned into DOS key codes. One terminal at a time: it owns the tty for its lifetime and
// gives it back as it found it on every way out.
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

#include "console/key_decoder.h"
#include "console/keyboard.h"
#include "console/screen.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/signals.h"
#include "platform/tty_modes.h"

namespace velnor::console {

// The curses colour number of a DOS colour 0-15 (bright ones as curses 8-15).
short curses_colour(int dos_colour);

// Redraws while output flows come at most once per interval.
class FlushGate {
 public:
  explicit FlushGate(std::chrono::nanoseconds interval) : interval_(interval) {}
  bool due(std::chrono::nanoseconds now) const {
    return !last_ || now - *last_ >= interval_;
  }
  void flushed(std::chrono::nanoseconds now) { last_ = now; }

 private:
  std::chrono::nanoseconds interval_;
  std::optional<std::chrono::nanoseconds> last_;
};

// Said on standard error once the terminal is given back, after a run in a locale whose
// character set cannot show the screen's glyphs.
inline constexpr const char* plain_glyphs_notice =
    "The locale is not UTF-8, so the screen was shown with the terminal's line-drawing "
    "characters and plain ASCII; in a UTF-8 locale (for example LANG=C.UTF-8) it shows as "
    "drawn.\n";

// The smallest terminal that shows the whole screen.
inline constexpr int terminal_columns = Screen::width;
inline constexpr int terminal_rows = Screen::height;
inline constexpr std::chrono::milliseconds flush_interval{30};

// A stop signal that `stops` caught asks the program to end: a Stop is raised at the next
// key wait or screen change, so that every object on the way out is unwound; so is the end
// of the terminal's input (it went away while SIGHUP was ignored), as Stop(SIGHUP).
class Terminal final : public ScreenListener, public Keyboard {
 public:
  // Takes over the controlling terminal on standard input and output; tells the screen
  // whether the terminal has colours (the equipment word) and starts listening to it.
  // `stops` is made first (curses then keeps its hands off SIGINT and SIGTERM) and
  // outlives the terminal.
  Terminal(Screen& screen, platform::Clock& clock, const platform::StopSignals& stops);
  ~Terminal() override;
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  void screen_changed() override;
  // Shows every cell that changed since the last time.
  void present();
  bool has_colours() const { return colours_; }
  // Whether the locale's character set has every glyph, so that the screen shows as drawn.
  bool shows_glyphs() const { return !plain_glyphs_; }

 protected:
  Keystroke next_keystroke() override;

 private:
  void check_signals();
  void choose_glyphs(bool utf8);
  void draw_cell(int column, int row, const Cell& cell);
  void draw_too_small();
  bool fits() const;

  Screen& screen_;
  platform::Clock& clock_;
  const platform::StopSignals& stops_;
  std::optional<platform::TtyModes> modes_;
  void* curses_screen_ = nullptr;
  std::array<Cell, Screen::width * Screen::height> shown_{};
  bool shown_valid_ = false;
  bool interrupt_raised_ = false;
  bool colours_ = false;
  bool sixteen_ = false;
  // How each code is drawn: the character curses is given and the attributes it needs
  // (those of the line-drawing set, for a plain form taken from it).
  struct Glyph {
    wchar_t character = L' ';
    unsigned long attributes = 0;  // a curses attr_t
  };
  std::array<Glyph, 256> glyphs_{};
  bool plain_glyphs_ = false;  // some glyph is missing from the locale's character set
  KeyDecoder decoder_;
  std::deque<Keystroke> keys_;
  unsigned bells_ = 0;
  FlushGate gate_{flush_interval};
};

}  // namespace velnor::console
