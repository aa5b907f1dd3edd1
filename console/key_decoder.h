#pragma once
// The bytes a terminal sends for its keys, turned into PC keystrokes. A key that arrives as
// an escape sequence comes out whole, as the PC keyboard's code for it, or not at all: no
// byte of a sequence ever reaches the program as a typed character. A sequence may be
// split across reads; the decoder keeps what it has until the rest comes or the terminal
// falls silent for the escape delay (which is how a lone Escape key is told from the
// start of a sequence).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "console/keyboard.h"

namespace velnor::console {

// Scan codes of the PC keyboard's keys with Shift, Ctrl or Alt held.
namespace scan {
inline constexpr std::uint8_t SHIFT_TAB = 15;
inline constexpr std::uint8_t SHIFT_F1 = 84;  // Shift-F1 to F10 are 84 to 93
inline constexpr std::uint8_t CTRL_F1 = 94;   // Ctrl-F1 to F10 are 94 to 103
inline constexpr std::uint8_t ALT_F1 = 104;   // Alt-F1 to F10 are 104 to 113
inline constexpr std::uint8_t CTRL_LEFT = 115;
inline constexpr std::uint8_t CTRL_RIGHT = 116;
inline constexpr std::uint8_t CTRL_END = 117;
inline constexpr std::uint8_t CTRL_PAGE_DOWN = 118;
inline constexpr std::uint8_t CTRL_HOME = 119;
inline constexpr std::uint8_t ALT_1 = 120;  // Alt-1 to Alt-9, Alt-0, Alt--, Alt-= are 120 to 131
inline constexpr std::uint8_t CTRL_PAGE_UP = 132;
}  // namespace scan

// The scan code of Alt held with a letter, digit, '-' or '='; none for other characters.
std::optional<std::uint8_t> alt_scan_code(char character);

class KeyDecoder {
 public:
  struct Options {
    // How long the terminal may pause inside a sequence before what came is taken as
    // typed keys: a lone ESC becomes the Escape key.
    std::chrono::milliseconds escape_delay{25};
    // The terminal sends UTF-8. Otherwise bytes that are no UTF-8 character are taken one
    // by one as ISO 8859-1, the 8-bit set whose codes are the characters' own.
    bool utf8 = true;
  };

  KeyDecoder() : KeyDecoder(Options{}) {}
  explicit KeyDecoder(Options options) : options_(options) {}

  // One byte read at time `now`; the keystrokes it completes are appended to `keys`.
  void feed(std::uint8_t byte, std::chrono::nanoseconds now, std::vector<Keystroke>& keys);
  void feed(std::string_view bytes, std::chrono::nanoseconds now, std::vector<Keystroke>& keys);
  // No input until `now`: a sequence left unfinished for the escape delay ends here.
  void idle(std::chrono::nanoseconds now, std::vector<Keystroke>& keys);
  // When `idle` would end what is waiting for more bytes; none when nothing is.
  std::optional<std::chrono::nanoseconds> deadline() const;
  bool pending() const { return state_ != State::ground; }

 private:
  enum class State { ground, escape, csi, ss3, linux_function, utf8 };

  void step(std::uint8_t byte, std::vector<Keystroke>& keys);
  void finish_sequence(std::uint8_t final_byte, std::vector<Keystroke>& keys);
  void give_up_character(std::vector<Keystroke>& keys);
  void expire(std::vector<Keystroke>& keys);
  void reset();

  Options options_;
  State state_ = State::ground;
  std::chrono::nanoseconds last_byte_{0};
  // The parameter and intermediate bytes of the sequence under way, capped; a longer one
  // is still read to its end but stands for no key.
  static constexpr std::size_t max_parameters = 24;
  char parameters_[max_parameters] = {};
  std::size_t parameter_length_ = 0;
  bool overlong_ = false;
  // The UTF-8 character under way: its bytes so far and how many it needs in all.
  std::uint8_t character_[4] = {};
  std::size_t character_length_ = 0;
  std::size_t character_needs_ = 0;
  bool alt_character_ = false;  // came after an ESC: Alt with a non-ASCII key
};

}  // namespace velnor::console
