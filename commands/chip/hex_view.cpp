#include "commands/chip/hex_view.h"

#include <algorithm>

namespace velnor::commands {

namespace {

constexpr std::size_t line_bytes = 16;
constexpr std::size_t narrow_line_bytes = 8;
// A side-by-side line of 16 bytes a column takes 115 columns, and the terminal's last
// stays free.
constexpr int widest_side_by_side = 116;

std::string lower_hex(std::uint64_t value, int digits) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string text(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, value >>= 4)
    text[static_cast<std::size_t>(i)] = hex[value & 0xF];
  return text;
}

// Lines of `count` from `start`, `per_line` bytes each, each made by `line(offset,
// length)`, with the repeats collapsed: `same(a, b)` says whether the lines at offsets a
// and b show the same.
template <typename Line, typename Same>
std::string collapsed(std::size_t count, std::size_t start, std::size_t per_line, Line&& line,
                      Same&& same) {
  std::string text;
  bool starred = false;
  for (std::size_t at = 0; at < count; at += per_line) {
    const std::size_t length = std::min(per_line, count - at);
    if (at > 0 && length == per_line && same(at - per_line, at)) {
      if (!starred) text += "*\n";
      starred = true;
      continue;
    }
    starred = false;
    text += lower_hex(start + at, 8) + "  " + line(at, length) + "\n";
  }
  if (count > 0) text += lower_hex(start + count, 8) + "\n";
  return text;
}

}  // namespace

std::string canonical_view(std::span<const std::uint8_t> bytes, std::size_t start) {
  const auto line = [&](std::size_t at, std::size_t length) {
    std::string hex;
    std::string text;
    for (std::size_t i = 0; i < line_bytes; ++i) {
      hex += i < length ? lower_hex(bytes[at + i], 2) + " " : "   ";
      if (i == 7) hex += ' ';
      if (i < length) {
        const std::uint8_t b = bytes[at + i];
        text += b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '.';
      }
    }
    return hex + " |" + text + "|";
  };
  const auto same = [&](std::size_t a, std::size_t b) {
    return std::equal(bytes.begin() + static_cast<std::ptrdiff_t>(a),
                      bytes.begin() + static_cast<std::ptrdiff_t>(a + line_bytes),
                      bytes.begin() + static_cast<std::ptrdiff_t>(b));
  };
  return collapsed(bytes.size(), start, line_bytes, line, same);
}

std::string side_by_side_view(std::span<const std::uint8_t> file,
                              std::span<const std::uint8_t> chip, std::size_t start,
                              Marking marking, int columns) {
  const std::size_t count = std::min(file.size(), chip.size());
  const std::size_t per_line =
      columns >= widest_side_by_side ? line_bytes : narrow_line_bytes;
  const auto column = [&](std::span<const std::uint8_t> bytes, std::size_t at,
                          std::size_t length) {
    std::string text;
    for (std::size_t i = 0; i < per_line; ++i) {
      if (i == 8) text += ' ';
      if (i >= length) {
        text += "   ";
        continue;
      }
      const bool differs = file[at + i] != chip[at + i];
      const std::string hex = lower_hex(bytes[at + i], 2);
      if (marking == Marking::colour) {
        text += differs ? " \x1b[7m" + hex + "\x1b[0m" : " " + hex;
      } else {
        text += (differs ? "*" : " ") + hex;
      }
    }
    return text;
  };
  const auto line = [&](std::size_t at, std::size_t length) {
    return column(file, at, length) + "  " + column(chip, at, length);
  };
  const auto same = [&](std::size_t a, std::size_t b) {
    const auto equal = [&](std::span<const std::uint8_t> bytes) {
      return std::equal(bytes.begin() + static_cast<std::ptrdiff_t>(a),
                        bytes.begin() + static_cast<std::ptrdiff_t>(a + per_line),
                        bytes.begin() + static_cast<std::ptrdiff_t>(b));
    };
    return equal(file) && equal(chip);
  };
  // Over the first byte of each column: past the address, its two spaces and a marker;
  // a column is three characters a byte, and one more between two groups of 8.
  const std::size_t column_width = per_line * 3 + (per_line > 8 ? 1 : 0);
  const std::string head =
      std::string(11, ' ') + "file" + std::string(column_width + 2 - 4, ' ') + "chip\n";
  return count == 0 ? std::string() : head + collapsed(count, start, per_line, line, same);
}

}  // namespace velnor::commands
