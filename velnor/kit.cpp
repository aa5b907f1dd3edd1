/*
 * Draws framed windows by mixing two ways of addressing the screen: frame characters go through
 * the video BIOS at 0-based positions, while headings and window text go through the console's
 * text calls. The palette chosen by determinevideo decides the cursor shape and the colours of the
 * mark, so that call has to come before either is used.
 */
#include "velnor/kit.h"

#include <array>

namespace velnor::ui {

namespace {

constexpr auto styles = std::to_array<BorderStyle>({
    {0xC9, 0xCD, 0xBB, 0xBA, 0xBA, 0xC8, 0xCD, 0xBC},  // double line
    {0xDC, 0xDC, 0xDC, 0xDD, 0xDE, 0xDF, 0xDF, 0xDF},  // half blocks
    {0xDA, 0xC4, 0xBF, 0xB3, 0xB3, 0xC0, 0xC4, 0xD9},  // single line
    {0xD5, 0xCD, 0xB8, 0xB3, 0xB3, 0xD4, 0xCD, 0xBE},  // double across, single down
});

// The mark is kept as each code minus 15 so that it does not stand as plain text in the
// program.
constexpr auto stored_mark = [] {
  // The last but one code wraps: 0x04 minus 15 is stored as 245, and logo gets 4 back from (245 +
  // 15) % 256.
  auto stored = std::to_array<unsigned char>({0xB5, 'V', 'E', 'L', 'N', 'O', 'R', 0x04, 0xC6});
  for (unsigned char& code : stored) code = static_cast<unsigned char>(code - 15);
  return stored;
}();

constexpr std::uint16_t mono_cursor = 0x0B0C;
constexpr std::uint16_t hidden_cursor = 0x2000;

}  // namespace

// A type outside the table, negative included, falls back to style 0, so the index is always
// valid.
const BorderStyle& border_style(int type) {
  if (type < 0 || static_cast<std::size_t>(type) >= styles.size()) type = 0;
  return styles[static_cast<std::size_t>(type)];
}

int Kit::print_char(char character, int attribute, int number) {
  screen_.bios_write(static_cast<std::uint8_t>(character), static_cast<std::uint8_t>(attribute),
                     number);
  return 0;
}

int Kit::cursor(int row, int column) {
  screen_.bios_set_cursor(row, column);
  return 0;
}

int Kit::cursoroff() {
  screen_.bios_set_cursor_shape(hidden_cursor);
  return 0;
}

int Kit::cursoron() {
  screen_.bios_set_cursor_shape(palette_.videomode == 1 ? mono_cursor
                                                        : console::Screen::COLOUR_CURSOR);
  return 0;
}

int Kit::determinevideo() {
  // Both bits must be set for mono; 0x20 alone selects colour.
  palette_ = (screen_.equipment() & 0x30) == 0x30 ? mono_palette : colour_palette;
  return 0;
}

int Kit::border(int left, int top, int right, int bottom, int type, int attribute) {
  const BorderStyle& style = border_style(type);
  // From 1-based edges to 0-based cells: left 30 and right 80 give 29 and 79, leaving 49 cells
  // between the corners.
  const int l = left - 1, t = top - 1, r = right - 1, b = bottom - 1;
  const auto piece = [&](int row, int column, unsigned char character, int count) {
    cursor(row, column);
    print_char(static_cast<char>(character), attribute, count);
  };
  piece(t, l, style.top_left, 1);
  piece(t, l + 1, style.top, r - l - 1);
  piece(t, r, style.top_right, 1);
  for (int row = t + 1; row <= b - 1; ++row) {
    piece(row, l, style.left, 1);
    piece(row, r, style.right, 1);
  }
  piece(b, l, style.bottom_left, 1);
  piece(b, l + 1, style.bottom, r - l - 1);
  piece(b, r, style.bottom_right, 1);
  return 0;
}

int Kit::setwindow(int left, int top, int right, int bottom, int type, const char* heading,
                   int attribute) {
  border(left, top, right, bottom, type, attribute);
  // The heading overwrites part of the top line, so it must follow border.
  cursor(top - 1, left + 2);
  screen_.highvideo();
  screen_.cprintf("%s", heading);
  screen_.lowvideo();
  // Narrowing to the interior first keeps clrscr from wiping the frame and heading.
  retwindow(left, top, right, bottom);
  screen_.clrscr();
  return 0;
}

int Kit::retwindow(int left, int top, int right, int bottom) {
  screen_.window(left + 1, top + 1, right - 1, bottom - 1);
  return 0;
}

int Kit::logo() {
  for (std::size_t i = 0; i < stored_mark.size(); ++i) {
    cursor(24, 60 + static_cast<int>(i));
    print_char(static_cast<char>((stored_mark[i] + 15) % 256), palette_.att1, 1);
  }
  return 0;
}

}  // namespace velnor::ui
