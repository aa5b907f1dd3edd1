/*
 * Splits whole keystrokes into single codes for getch and keeps the scan code still owed in
 * pending_scan_, which both readers empty before they ask next_keystroke for another key.
 */
#include "console/keyboard.h"

namespace velnor::console {

int Keyboard::getch() {
  if (pending_scan_) {
    const std::uint8_t scan_code = *pending_scan_;
    pending_scan_.reset();
    return scan_code;
  }
  const Keystroke key = next_keystroke();
  // A zero code means that the scan code follows: F1 gives 0 now and 59 on the next call.
  if (key.code == 0) pending_scan_ = key.scan;
  return key.code;
}

Keystroke Keyboard::bioskey() {
  if (pending_scan_) {
    const Keystroke rest{0, *pending_scan_};
    pending_scan_.reset();
    return rest;
  }
  return next_keystroke();
}

ScriptedKeyboard& ScriptedKeyboard::type(std::string_view text) {
  for (const char c : text) codes_.push_back(static_cast<std::uint8_t>(c));
  return *this;
}

ScriptedKeyboard& ScriptedKeyboard::code(std::uint8_t value) {
  codes_.push_back(value);
  return *this;
}

ScriptedKeyboard& ScriptedKeyboard::press(std::uint8_t scan_code) {
  codes_.push_back(0);
  codes_.push_back(scan_code);
  return *this;
}

std::uint8_t ScriptedKeyboard::take() {
  if (codes_.empty()) throw ScriptEnded();
  const std::uint8_t value = codes_.front();
  codes_.pop_front();
  return value;
}

Keystroke ScriptedKeyboard::next_keystroke() {
  // Counted before take can throw, so the wait that ends the script is included.
  ++waits_;
  const std::uint8_t first = take();
  if (first != 0) return Keystroke{first, 0};
  return Keystroke{0, take()};
}

}  // namespace velnor::console
