#pragma once
// The keyboard in the DOS form: a key with a character gives its code; a key without one
// gives 0 and then its scan code. `getch` hands out one code a call; `bioskey` waits for
// a whole keystroke and gives both codes of it at once.
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>

#include "platform/error.h"

namespace velnor::console {

// Scan codes of the keys without a character.
namespace scan {
inline constexpr std::uint8_t F1 = 59;   // F1 to F10 are 59 to 68
inline constexpr std::uint8_t F10 = 68;
inline constexpr std::uint8_t HOME = 71;
inline constexpr std::uint8_t UP = 72;
inline constexpr std::uint8_t PAGE_UP = 73;
inline constexpr std::uint8_t LEFT = 75;
inline constexpr std::uint8_t RIGHT = 77;
inline constexpr std::uint8_t END = 79;
inline constexpr std::uint8_t DOWN = 80;
inline constexpr std::uint8_t PAGE_DOWN = 81;
inline constexpr std::uint8_t INSERT = 82;
inline constexpr std::uint8_t DEL = 83;
}  // namespace scan

struct Keystroke {
  std::uint8_t code = 0;  // the character, or 0 for a key without one
  std::uint8_t scan = 0;  // the scan code where the key has no character, else 0
  bool operator==(const Keystroke&) const = default;
};

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  int getch();
  // Like `bioskey(0)`: the whole keystroke; the second code of a key whose first code
  // `getch` has already taken counts as the rest of that keystroke.
  Keystroke bioskey();

 protected:
  virtual Keystroke next_keystroke() = 0;

 private:
  std::optional<std::uint8_t> pending_scan_;
};

// A script that has run out of keys: the code under test waited for more than it was
// given. A stop, so that the program unwinds as it would at a stop signal.
class ScriptEnded : public Stop {
 public:
  ScriptEnded() : Stop(0) {}
};

// Keys for tests: codes in the order given, a key without a character as 0 and its scan code.
class ScriptedKeyboard final : public Keyboard {
 public:
  explicit ScriptedKeyboard(std::string_view text = {}) { type(text); }
  ScriptedKeyboard& type(std::string_view text);
  ScriptedKeyboard& code(std::uint8_t value);
  ScriptedKeyboard& press(std::uint8_t scan_code);  // 0, then the scan code
  bool empty() const { return codes_.empty(); }
  unsigned waits() const { return waits_; }

 protected:
  Keystroke next_keystroke() override;

 private:
  std::uint8_t take();
  std::deque<std::uint8_t> codes_;
  unsigned waits_ = 0;
};

}  // namespace velnor::console
