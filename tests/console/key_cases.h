#pragma once
// What terminals send for their keys and the DOS key codes each must give, as `getch`
// hands them out (a key without a character is 0 and its scan code; a key the PC keyboard
// has no code for gives none). Shared by the decoder's tests and its fuzz target.
#include <string>
#include <string_view>
#include <vector>

#include "console/keyboard.h"

namespace velnor::console::test {

using namespace std::string_view_literals;

struct KeyCase {
  std::string_view name;
  std::string_view bytes;
  std::string_view codes;
};

// The keystrokes as `getch` hands them out, one code a call.
inline std::string getch_codes(const std::vector<Keystroke>& keys) {
  std::string result;
  for (const Keystroke& key : keys) {
    result += static_cast<char>(key.code);
    if (key.code == 0) result += static_cast<char>(key.scan);
  }
  return result;
}

inline constexpr KeyCase key_cases[] = {
    // Typed characters.
    {"letter", "a"sv, "a"sv},
    {"Enter", "\r"sv, "\r"sv},
    {"Tab", "\t"sv, "\t"sv},
    {"Backspace as DEL", "\x7f"sv, "\x08"sv},
    {"Backspace as BS", "\x08"sv, "\x08"sv},
    {"Ctrl-Space", "\x00"sv, ""sv},
    {"e acute", "\xc3\xa9"sv, "\x82"sv},
    {"C cedilla", "\xc3\x87"sv, "\x80"sv},
    {"box line", "\xe2\x94\x80"sv, "\xc4"sv},
    {"smiling face", "\xe2\x98\xba"sv, "\x01"sv},
    {"CJK ideograph", "\xe4\xb8\x80"sv, ""sv},
    {"emoji", "\xf0\x9f\x98\x80"sv, ""sv},

    // xterm, tmux and screen (cursor keys in both modes; curses knows only some per TERM).
    {"Up", "\x1b[A"sv, "\x00\x48"sv},
    {"Down app", "\x1bOB"sv, "\x00\x50"sv},
    {"Right", "\x1b[C"sv, "\x00\x4d"sv},
    {"Left app", "\x1bOD"sv, "\x00\x4b"sv},
    {"Home xterm", "\x1bOH"sv, "\x00\x47"sv},
    {"Home normal", "\x1b[H"sv, "\x00\x47"sv},
    {"Home vt220", "\x1b[1~"sv, "\x00\x47"sv},
    {"End xterm", "\x1bOF"sv, "\x00\x4f"sv},
    {"End vt220", "\x1b[4~"sv, "\x00\x4f"sv},
    {"Insert", "\x1b[2~"sv, "\x00\x52"sv},
    {"Delete", "\x1b[3~"sv, "\x00\x53"sv},
    {"Page Up", "\x1b[5~"sv, "\x00\x49"sv},
    {"Page Down", "\x1b[6~"sv, "\x00\x51"sv},
    {"F1", "\x1bOP"sv, "\x00\x3b"sv},
    {"F4", "\x1bOS"sv, "\x00\x3e"sv},
    {"F5", "\x1b[15~"sv, "\x00\x3f"sv},
    {"F6", "\x1b[17~"sv, "\x00\x40"sv},
    {"F10", "\x1b[21~"sv, "\x00\x44"sv},
    {"F11", "\x1b[23~"sv, ""sv},
    {"F12", "\x1b[24~"sv, ""sv},
    {"Shift-F1", "\x1b[1;2P"sv, "\x00\x54"sv},
    {"Shift-F5", "\x1b[15;2~"sv, "\x00\x58"sv},
    {"Shift-F10", "\x1b[21;2~"sv, "\x00\x5d"sv},
    {"Ctrl-F1", "\x1b[1;5P"sv, "\x00\x5e"sv},
    {"Ctrl-F10", "\x1b[21;5~"sv, "\x00\x67"sv},
    {"Alt-F1", "\x1b[1;3P"sv, "\x00\x68"sv},
    {"Alt-F10", "\x1b[21;3~"sv, "\x00\x71"sv},
    {"Ctrl-Left", "\x1b[1;5D"sv, "\x00\x73"sv},
    {"Ctrl-Right", "\x1b[1;5C"sv, "\x00\x74"sv},
    {"Ctrl-End", "\x1b[1;5F"sv, "\x00\x75"sv},
    {"Ctrl-Page Down", "\x1b[6;5~"sv, "\x00\x76"sv},
    {"Ctrl-Home", "\x1b[1;5H"sv, "\x00\x77"sv},
    {"Ctrl-Page Up", "\x1b[5;5~"sv, "\x00\x84"sv},
    {"Shift-Tab", "\x1b[Z"sv, "\x00\x0f"sv},
    {"Alt-x", "\x1bx"sv, "\x00\x2d"sv},
    {"Alt-Shift-x", "\x1bX"sv, "\x00\x2d"sv},
    {"Alt-q", "\x1bq"sv, "\x00\x10"sv},
    {"Alt-m", "\x1bm"sv, "\x00\x32"sv},
    {"Alt-1", "\x1b" "1"sv, "\x00\x78"sv},
    {"Alt-=", "\x1b="sv, "\x00\x83"sv},
    // Keys the PC keyboard has no code for: dropped whole.
    {"Shift-Up", "\x1b[1;2A"sv, ""sv},
    {"Ctrl-Up", "\x1b[1;5A"sv, ""sv},
    {"Ctrl-Shift-F1", "\x1b[1;6P"sv, ""sv},
    {"Ctrl-Alt-Delete", "\x1b[3;7~"sv, ""sv},
    {"Shift-Home", "\x1b[1;2H"sv, ""sv},
    {"keypad 5 xterm", "\x1b[E"sv, ""sv},
    {"keypad 5 app", "\x1bOE"sv, ""sv},
    {"keypad 5 screen", "\x1b[G"sv, ""sv},
    {"Alt-Enter", "\x1b\r"sv, ""sv},
    {"Alt-Backspace", "\x1b\x7f"sv, ""sv},
    {"Alt-semicolon", "\x1b;"sv, ""sv},
    {"Alt-e-acute", "\x1b\xc3\xa9"sv, ""sv},
    {"bracketed paste start", "\x1b[200~"sv, ""sv},
    {"private reply", "\x1b[?1;2c"sv, ""sv},
    {"sub-parameters", "\x1b[1:2P"sv, ""sv},
    {"three parameters", "\x1b[1;5;3P"sv, ""sv},
    {"huge parameter", "\x1b[99999999999999~"sv, ""sv},
    {"overlong parameters", "\x1b[1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1~"sv, ""sv},

    // The numeric keypad in application mode.
    {"keypad Enter", "\x1bOM"sv, "\r"sv},
    {"keypad 7", "\x1bOw"sv, "7"sv},
    {"keypad minus", "\x1bOm"sv, "-"sv},

    // The Linux console.
    {"linux F1", "\x1b[[A"sv, "\x00\x3b"sv},
    {"linux F5", "\x1b[[E"sv, "\x00\x3f"sv},
    {"linux other", "\x1b[[Z"sv, ""sv},

    // rxvt.
    {"rxvt Home", "\x1b[7~"sv, "\x00\x47"sv},
    {"rxvt End", "\x1b[8~"sv, "\x00\x4f"sv},
    {"rxvt F1", "\x1b[11~"sv, "\x00\x3b"sv},
    {"rxvt Ctrl-F1", "\x1b[11^"sv, "\x00\x5e"sv},
    {"rxvt Ctrl-Home", "\x1b[7^"sv, "\x00\x77"sv},
    {"rxvt Shift-F1", "\x1b[11$"sv, "\x00\x54"sv},
    {"rxvt Shift-Home", "\x1b[7$"sv, ""sv},
    {"rxvt Ctrl-Left", "\x1bOd"sv, "\x00\x73"sv},
    {"rxvt Ctrl-Right", "\x1bOc"sv, "\x00\x74"sv},
    {"rxvt Ctrl-Up", "\x1bOa"sv, ""sv},
    {"rxvt Shift-Left", "\x1b[d"sv, ""sv},
    {"rxvt Ctrl-Shift-F1", "\x1b[11@"sv, ""sv},

    // Older xterms and konsole put the modifiers into SS3.
    {"SS3 Shift-F1", "\x1bO2P"sv, "\x00\x54"sv},
    {"SS3 Ctrl-Left", "\x1bO5D"sv, "\x00\x73"sv},

    // Keys that spell out their character: kitty's CSI u, xterm's modifyOtherKeys.
    {"CSI u Shift-Tab", "\x1b[9;2u"sv, "\x00\x0f"sv},
    {"CSI u Alt-x", "\x1b[120;3u"sv, "\x00\x2d"sv},
    {"CSI u Escape", "\x1b[27u"sv, "\x1b"sv},
    {"CSI u Ctrl-x", "\x1b[120;5u"sv, ""sv},
    {"modifyOtherKeys Alt-x", "\x1b[27;3;120~"sv, "\x00\x2d"sv},
    {"modifyOtherKeys Shift-Tab", "\x1b[27;2;9~"sv, "\x00\x0f"sv},
};

}  // namespace velnor::console::test
