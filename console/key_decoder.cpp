#include "console/key_decoder.h"

#include <iterator>

#include "console/cp437.h"

namespace velnor::console {

namespace {

constexpr std::uint8_t ASCII_ESCAPE = 0x1B;

// The modifier bits of the xterm form, whose parameter is one more than their sum.
constexpr unsigned MODIFIER_SHIFT = 1;
constexpr unsigned MODIFIER_ALT = 2;
constexpr unsigned MODIFIER_CTRL = 4;
constexpr unsigned MODIFIER_NONE = 0;

// The typed character as a keystroke: DEL is the Backspace key of most terminals, and NUL
// (Ctrl-Space) would read as the first half of a key without a character.
std::optional<Keystroke> character_key(char32_t character) {
  if (character == 0) return std::nullopt;
  if (character == 0x7F) return Keystroke{8, 0};
  const std::optional<unsigned char> code = cp437_code(character);
  if (!code || *code == 0) return std::nullopt;
  return Keystroke{*code, 0};
}

// A key without a character, named by its scan code when no modifier is held, as the PC
// gives it with `modifiers` held. The PC has codes for Shift, Ctrl and Alt with the
// function keys and for Ctrl with some of the cursor keys; every other combination, and
// every key the PC keyboard lacks (scan code 0 here), is no keystroke.
std::optional<Keystroke> modified_key(std::uint8_t base, unsigned modifiers) {
  if (base == 0) return std::nullopt;
  const auto extended = [](unsigned code) { return Keystroke{0, static_cast<std::uint8_t>(code)}; };
  const bool function = base >= scan::F1 && base <= scan::F10;
  const unsigned f = static_cast<unsigned>(base - scan::F1);
  switch (modifiers) {
    case MODIFIER_NONE: return extended(base);
    case MODIFIER_SHIFT:
      if (function) return extended(scan::SHIFT_F1 + f);
      return std::nullopt;
    case MODIFIER_ALT:
      if (function) return extended(scan::ALT_F1 + f);
      return std::nullopt;
    case MODIFIER_CTRL:
      if (function) return extended(scan::CTRL_F1 + f);
      switch (base) {
        case scan::LEFT: return extended(scan::CTRL_LEFT);
        case scan::RIGHT: return extended(scan::CTRL_RIGHT);
        case scan::END: return extended(scan::CTRL_END);
        case scan::PAGE_DOWN: return extended(scan::CTRL_PAGE_DOWN);
        case scan::HOME: return extended(scan::CTRL_HOME);
        case scan::PAGE_UP: return extended(scan::CTRL_PAGE_UP);
        default: return std::nullopt;
      }
    default: return std::nullopt;
  }
}

// A character key with modifiers, as the forms that spell out the character's code send
// it (CSI code;modifiers u, and xterm's CSI 27;modifiers;code ~).
std::optional<Keystroke> modified_character(std::uint32_t character, unsigned modifiers) {
  if (modifiers == MODIFIER_NONE) return character_key(character);
  if (modifiers == MODIFIER_SHIFT && character == '\t') return Keystroke{0, scan::SHIFT_TAB};
  if (modifiers == MODIFIER_ALT && character < 0x80)
    if (const auto code = alt_scan_code(static_cast<char>(character))) return Keystroke{0, *code};
  return std::nullopt;
}

// The key of the vt220 form CSI n ~, by n; 0 for F11, F12 and numbers of no key.
std::uint8_t tilde_key(std::uint32_t number) {
  switch (number) {
    case 1: case 7: return scan::HOME;
    case 2: return scan::INSERT;
    case 3: return scan::DEL;
    case 4: case 8: return scan::END;
    case 5: return scan::PAGE_UP;
    case 6: return scan::PAGE_DOWN;
    case 11: case 12: case 13: case 14: case 15:
      return static_cast<std::uint8_t>(scan::F1 + (number - 11));
    case 17: case 18: case 19: case 20: case 21:
      return static_cast<std::uint8_t>(scan::F1 + 5 + (number - 17));
    default: return 0;
  }
}

// The cursor and function keys whose final byte names them (CSI or SS3 with it); 0 for the
// keypad's centre key, which the PC keyboard gives no code, and for other bytes.
std::uint8_t letter_key(std::uint8_t final_byte) {
  switch (final_byte) {
    case 'A': return scan::UP;
    case 'B': return scan::DOWN;
    case 'C': return scan::RIGHT;
    case 'D': return scan::LEFT;
    case 'H': return scan::HOME;
    case 'F': return scan::END;
    case 'P': case 'Q': case 'R': case 'S':
      return static_cast<std::uint8_t>(scan::F1 + (final_byte - 'P'));
    default: return 0;
  }
}

// The numeric keypad in the terminal's application mode: SS3 and a letter per key.
std::optional<Keystroke> keypad_key(std::uint8_t final_byte) {
  if (final_byte == 'M') return Keystroke{13, 0};
  if (final_byte == 'X') return Keystroke{'=', 0};
  if (final_byte >= 'j' && final_byte <= 'y')
    return Keystroke{static_cast<std::uint8_t>(final_byte - 'j' + '*'), 0};
  return std::nullopt;
}

// Up to three numeric parameters separated by ';', an empty one left unset. Anything else
// (private markers, sub-parameters, intermediates, numbers beyond Unicode) is no key.
struct Parameters {
  std::optional<std::uint32_t> value[3];
  std::size_t count = 0;
};

std::optional<Parameters> parse_parameters(std::string_view text) {
  Parameters result;
  if (text.empty()) return result;
  result.count = 1;
  for (const char c : text) {
    if (c == ';') {
      if (result.count == 3) return std::nullopt;
      ++result.count;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    std::optional<std::uint32_t>& value = result.value[result.count - 1];
    value = (value ? *value * 10 : 0) + static_cast<std::uint32_t>(c - '0');
    if (*value > 0x10FFFF) return std::nullopt;
  }
  return result;
}

// The modifier bits of an xterm modifier parameter (1 + their sum; unset means none).
std::optional<unsigned> modifier_bits(const std::optional<std::uint32_t>& parameter) {
  if (!parameter) return MODIFIER_NONE;
  if (*parameter < 1 || *parameter > 16) return std::nullopt;
  return *parameter - 1;
}

}  // namespace

std::optional<std::uint8_t> alt_scan_code(char character) {
  static constexpr std::string_view rows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  static constexpr std::uint8_t row_start[] = {16, 30, 44};
  static_assert(std::size(rows) == std::size(row_start), "a scan code for each row's start");
  const char lower = character >= 'A' && character <= 'Z'
                         ? static_cast<char>(character - 'A' + 'a')
                         : character;
  for (std::size_t row = 0; row < 3; ++row)
    if (const std::size_t at = rows[row].find(lower); at != std::string_view::npos)
      return static_cast<std::uint8_t>(row_start[row] + at);
  static constexpr std::string_view top_row = "1234567890-=";
  if (const std::size_t at = top_row.find(character); at != std::string_view::npos)
    return static_cast<std::uint8_t>(scan::ALT_1 + at);
  return std::nullopt;
}

void KeyDecoder::feed(std::uint8_t byte, std::chrono::nanoseconds now,
                      std::vector<Keystroke>& keys) {
  idle(now, keys);
  last_byte_ = now;
  step(byte, keys);
}

void KeyDecoder::feed(std::string_view bytes, std::chrono::nanoseconds now,
                      std::vector<Keystroke>& keys) {
  for (const char c : bytes) feed(static_cast<std::uint8_t>(c), now, keys);
}

void KeyDecoder::idle(std::chrono::nanoseconds now, std::vector<Keystroke>& keys) {
  const auto until = deadline();
  if (until && now >= *until) expire(keys);
}

std::optional<std::chrono::nanoseconds> KeyDecoder::deadline() const {
  if (!pending()) return std::nullopt;
  return last_byte_ + options_.escape_delay;
}

void KeyDecoder::reset() {
  state_ = State::ground;
  parameter_length_ = 0;
  overlong_ = false;
  character_length_ = 0;
  character_needs_ = 0;
  alt_character_ = false;
}

void KeyDecoder::expire(std::vector<Keystroke>& keys) {
  switch (state_) {
    case State::escape: keys.push_back(Keystroke{27, 0}); break;
    case State::ss3:
      // ESC O with nothing after it is Alt with a capital O.
      if (parameter_length_ == 0) keys.push_back(Keystroke{0, *alt_scan_code('O')});
      break;
    case State::utf8: give_up_character(keys); break;
    default: break;  // a sequence cut short stands for no key
  }
  reset();
}

// The bytes of a character that did not come whole: nothing in UTF-8, where they are no
// text; in an 8-bit set each is a character of its own (Alt with one of them is no key).
void KeyDecoder::give_up_character(std::vector<Keystroke>& keys) {
  if (options_.utf8 || alt_character_) return;
  for (std::size_t i = 0; i < character_length_; ++i)
    if (const auto key = character_key(character_[i])) keys.push_back(*key);
}

void KeyDecoder::step(std::uint8_t byte, std::vector<Keystroke>& keys) {
  const auto start_character = [&](bool alt) {
    reset();
    alt_character_ = alt;
    character_[0] = byte;
    character_length_ = 1;
    character_needs_ = byte >= 0xC2 && byte <= 0xDF   ? 2
                       : byte >= 0xE0 && byte <= 0xEF ? 3
                       : byte >= 0xF0 && byte <= 0xF4 ? 4
                                                      : 0;
    if (character_needs_ != 0) {
      state_ = State::utf8;
      return;
    }
    give_up_character(keys);
    reset();
  };
  // A byte that cannot continue the sequence under way ends it as silence would and starts
  // anew, so that the keys around a broken sequence are all kept.
  const auto restart = [&] {
    expire(keys);
    step(byte, keys);
  };
  const auto add_parameter = [&] {
    if (parameter_length_ < max_parameters)
      parameters_[parameter_length_++] = static_cast<char>(byte);
    else
      overlong_ = true;
  };

  switch (state_) {
    case State::ground:
      if (byte == ASCII_ESCAPE) {
        state_ = State::escape;
      } else if (byte < 0x80) {
        if (const auto key = character_key(byte)) keys.push_back(*key);
      } else {
        start_character(false);
      }
      return;

    case State::escape:
      if (byte == '[') {
        state_ = State::csi;
      } else if (byte == 'O') {
        state_ = State::ss3;
      } else if (byte == ASCII_ESCAPE) {
        // ESC ESC: the first was the Escape key; the second may begin a sequence.
        keys.push_back(Keystroke{27, 0});
      } else if (byte >= 0x80) {
        start_character(true);
      } else {
        // Alt with a key: the PC's code for it where there is one, else nothing.
        if (const auto code = alt_scan_code(static_cast<char>(byte)))
          keys.push_back(Keystroke{0, *code});
        reset();
      }
      return;

    case State::csi:
      if (byte == '[' && parameter_length_ == 0) {
        state_ = State::linux_function;
      } else if (byte == '$') {
        // rxvt ends its shifted keys with '$', which is otherwise an intermediate byte.
        finish_sequence(byte, keys);
      } else if (byte >= 0x20 && byte <= 0x3F) {
        add_parameter();
      } else if (byte >= 0x40 && byte <= 0x7E) {
        finish_sequence(byte, keys);
      } else {
        restart();
      }
      return;

    case State::ss3:
      if (byte >= 0x20 && byte <= 0x3F) {
        add_parameter();
      } else if (byte >= 0x40 && byte <= 0x7E) {
        finish_sequence(byte, keys);
      } else {
        restart();
      }
      return;

    case State::linux_function:
      if (byte >= 'A' && byte <= 'E') {
        keys.push_back(Keystroke{0, static_cast<std::uint8_t>(scan::F1 + (byte - 'A'))});
        reset();
      } else if (byte >= 0x20 && byte <= 0x7E) {
        reset();
      } else {
        restart();
      }
      return;

    case State::utf8: {
      std::uint8_t low = 0x80, high = 0xBF;
      if (character_length_ == 1) {
        if (character_[0] == 0xE0) low = 0xA0;
        if (character_[0] == 0xED) high = 0x9F;
        if (character_[0] == 0xF0) low = 0x90;
        if (character_[0] == 0xF4) high = 0x8F;
      }
      if (byte < low || byte > high) return restart();
      character_[character_length_++] = byte;
      if (character_length_ < character_needs_) return;
      static constexpr std::uint8_t lead_mask[5] = {0, 0, 0x1F, 0x0F, 0x07};
      char32_t character = character_[0] & lead_mask[character_needs_];
      for (std::size_t i = 1; i < character_needs_; ++i)
        character = character << 6 | (character_[i] & 0x3Fu);
      if (!alt_character_)
        if (const auto key = character_key(character)) keys.push_back(*key);
      reset();
      return;
    }
  }
}

void KeyDecoder::finish_sequence(std::uint8_t final_byte, std::vector<Keystroke>& keys) {
  const bool csi = state_ == State::csi;
  const std::string_view text(parameters_, parameter_length_);
  const bool overlong = overlong_;
  reset();
  if (overlong) return;
  const std::optional<Parameters> parsed = parse_parameters(text);
  if (!parsed) return;
  const Parameters& p = *parsed;
  const auto push = [&](std::optional<Keystroke> key) {
    if (key) keys.push_back(*key);
  };
  // The xterm form of a named key: no parameters, or 1 and the modifiers.
  const auto named = [&](std::uint8_t base) {
    if (p.count > 2 || (p.value[0] && *p.value[0] != 1)) return;
    if (const auto modifiers = modifier_bits(p.value[1])) push(modified_key(base, *modifiers));
  };
  // The form of a key named by a number: the number, then perhaps the modifiers.
  const auto numbered = [&](auto key_of) {
    if (p.count == 0 || p.count > 2 || !p.value[0]) return;
    if (const auto modifiers = modifier_bits(p.value[1])) push(key_of(*p.value[0], *modifiers));
  };

  if (!csi) {
    // SS3: the keypad, rxvt's Ctrl with Left and Right, or a named key, whose modifiers
    // some terminals put in as a lone parameter (ESC O 2 P).
    if (p.count == 0) {
      if (final_byte == 'c') return push(Keystroke{0, scan::CTRL_RIGHT});
      if (final_byte == 'd') return push(Keystroke{0, scan::CTRL_LEFT});
      if (const auto key = keypad_key(final_byte)) return push(key);
    }
    const std::uint8_t base = letter_key(final_byte);
    if (p.count == 1) {
      if (const auto modifiers = modifier_bits(p.value[0])) push(modified_key(base, *modifiers));
      return;
    }
    return named(base);
  }

  switch (final_byte) {
    case '~':
      if (p.count == 3 && p.value[0] == 27u) {
        if (const auto modifiers = modifier_bits(p.value[1]); modifiers && p.value[2])
          push(modified_character(*p.value[2], *modifiers));
        return;
      }
      return numbered([](std::uint32_t number, unsigned modifiers) {
        return modified_key(tilde_key(number), modifiers);
      });
    case '^':  // rxvt: the vt220 form with Ctrl
    case '$':  // rxvt: the vt220 form with Shift
      if (p.count == 1 && p.value[0])
        push(modified_key(tilde_key(*p.value[0]),
                          final_byte == '^' ? MODIFIER_CTRL : MODIFIER_SHIFT));
      return;
    case 'Z':
      if (p.count > 2 || (p.value[0] && *p.value[0] != 1)) return;
      if (!p.value[1] || *p.value[1] == 1 + MODIFIER_SHIFT) push(Keystroke{0, scan::SHIFT_TAB});
      return;
    case 'u': return numbered(modified_character);
    default:
      return named(letter_key(final_byte));
  }
}

}  // namespace velnor::console
