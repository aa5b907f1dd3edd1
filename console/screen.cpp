/*
 * Carries out console and video BIOS calls on one grid of cells. Console output wraps and scrolls
 * within the active window and writes the current attribute, while teletype output runs over the
 * whole screen and replaces only characters. Both move the same row_ and col_, which stay 0-based
 * screen positions although console callers pass 1-based ones. Calls that alter cells or the
 * cursor tell the listener through changed() once that work is done.
 */
#include "console/screen.h"

#include <cstdio>
#include <cstring>

namespace velnor::console {

namespace {

bool on_screen(int left, int top, int right, int bottom) {
  return left >= 1 && top >= 1 && right <= Screen::width && bottom <= Screen::height &&
         right >= left && bottom >= top;
}

std::string formatted(const char* format, std::va_list args) {
  // The measuring pass uses up its argument list, so it gets a copy and args stays whole for the
  // second pass.
  std::va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // A formatting error ends like empty output: nothing is written and the caller returns 0.
  if (length <= 0) return {};
  std::string text(static_cast<std::size_t>(length), '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  return text;
}

}  // namespace

void Screen::window(int left, int top, int right, int bottom) {
  // A rejected rectangle leaves the window and the cursor as they were.
  if (!on_screen(left, top, right, bottom)) return;
  win_left_ = left - 1;
  win_top_ = top - 1;
  win_right_ = right - 1;
  win_bottom_ = bottom - 1;
  row_ = win_top_;
  col_ = win_left_;
  changed();
}

void Screen::clrscr() {
  for (int r = win_top_; r <= win_bottom_; ++r)
    for (int c = win_left_; c <= win_right_; ++c) at(c, r) = Cell{' ', attribute_};
  row_ = win_top_;
  col_ = win_left_;
  changed();
}

void Screen::textattr(int attribute) { attribute_ = static_cast<std::uint8_t>(attribute); }
// Bit 3 is the bright bit of the foreground: 0x07 becomes 0x0F here, and lowvideo turns it back.
void Screen::highvideo() { attribute_ = static_cast<std::uint8_t>(attribute_ | 0x08); }
void Screen::lowvideo() { attribute_ = static_cast<std::uint8_t>(attribute_ & ~0x08); }

int Screen::cprintf(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const int written = vcprintf(format, args);
  va_end(args);
  return written;
}

int Screen::vcprintf(const char* format, std::va_list args) {
  return cputs(formatted(format, args));
}

int Screen::cputs(std::string_view text) {
  // The listener hears once about the whole text, not once a character as with printf.
  for (const char c : text) output(static_cast<std::uint8_t>(c));
  changed();
  return static_cast<int>(text.size());
}

int Screen::putch(int code) {
  output(static_cast<std::uint8_t>(code));
  changed();
  return code & 0xFF;
}

// Console output starts wherever the cursor stands, even outside the window, and keeps
// to the window from there on.
void Screen::output(std::uint8_t code) {
  switch (code) {
    case 7:
      ++bells_;
      return;
    case 8:
      // Backspace only moves the cursor: it erases nothing and stops at the window's left edge.
      if (col_ > win_left_) --col_;
      return;
    case 10:
      // The column stays, so text needs a carriage return as well to start at the left edge.
      line_feed();
      return;
    case 13:
      col_ = win_left_;
      return;
    default:
      at(col_, row_) = Cell{code, attribute_};
      // The wrap comes right after the last column is filled, so a character in the window's
      // bottom right corner scrolls at once.
      if (++col_ > win_right_) {
        col_ = win_left_;
        line_feed();
      }
  }
}

void Screen::line_feed() {
  if (row_ < win_bottom_) {
    ++row_;
    return;
  }
  // A cursor on the bottom row or below the window ends up here; the next line brings it back to
  // the bottom row.
  scroll_window();
  row_ = win_bottom_;
}

void Screen::scroll_window() {
  // Going from the top down reads each row before it is overwritten. A window of one row skips
  // this loop and is only blanked.
  for (int r = win_top_; r < win_bottom_; ++r)
    for (int c = win_left_; c <= win_right_; ++c) at(c, r) = at(c, r + 1);
  for (int c = win_left_; c <= win_right_; ++c) at(c, win_bottom_) = Cell{' ', attribute_};
}

void Screen::gotoxy(int x, int y) {
  // The limits are the window's size: in a window over columns 10 to 20, x may be 1 to 11, and x =
  // 3 gives col_ 11.
  if (x < 1 || y < 1 || x > win_right_ - win_left_ + 1 || y > win_bottom_ - win_top_ + 1)
    return;
  col_ = win_left_ + x - 1;
  row_ = win_top_ + y - 1;
  changed();
}

void Screen::gettextinfo(text_info* info) const {
  info->winleft = static_cast<unsigned char>(win_left_ + 1);
  info->wintop = static_cast<unsigned char>(win_top_ + 1);
  info->winright = static_cast<unsigned char>(win_right_ + 1);
  info->winbottom = static_cast<unsigned char>(win_bottom_ + 1);
  info->attribute = attribute_;
  info->normattr = NORMAL_ATTRIBUTE;
  info->currmode = (equipment_ & 0x30) == 0x30 ? MODE_MONO : MODE_COLOUR;
  info->screenheight = height;
  info->screenwidth = width;
  info->curx = static_cast<unsigned char>(wherex());
  info->cury = static_cast<unsigned char>(wherey());
}

// The caller's buffer must hold two bytes a cell, so 12 for a rectangle of 3 by 2.
int Screen::gettext(int left, int top, int right, int bottom, void* destination) const {
  if (!on_screen(left, top, right, bottom)) return 0;
  auto* out = static_cast<std::uint8_t*>(destination);
  for (int r = top - 1; r < bottom; ++r)
    for (int c = left - 1; c < right; ++c) {
      *out++ = cell(c, r).ch;
      *out++ = cell(c, r).attr;
    }
  return 1;
}

int Screen::puttext(int left, int top, int right, int bottom, const void* source) {
  if (!on_screen(left, top, right, bottom)) return 0;
  const auto* in = static_cast<const std::uint8_t*>(source);
  for (int r = top - 1; r < bottom; ++r)
    for (int c = left - 1; c < right; ++c) {
      at(c, r) = Cell{in[0], in[1]};
      in += 2;
    }
  changed();
  return 1;
}

void Screen::bios_set_cursor(int row, int column) {
  if (row < 0 || row >= height || column < 0 || column >= width) return;
  row_ = row;
  col_ = column;
  changed();
}

// Runs on past the end of a row, stops at the last cell and leaves the cursor in place: from row
// 24, column 78, a count of 5 fills two cells.
void Screen::bios_write(std::uint8_t character, std::uint8_t attribute, int count) {
  int index = row_ * width + col_;
  for (int n = 0; n < count && index < width * height; ++n, ++index)
    cells_[static_cast<std::size_t>(index)] = Cell{character, attribute};
  changed();
}

void Screen::bios_set_cursor_shape(std::uint16_t shape) {
  cursor_shape_ = shape;
  changed();
}

void Screen::teletype(std::uint8_t code) {
  switch (code) {
    case 7:
      ++bells_;
      break;
    case 8:
      if (col_ > 0) --col_;
      break;
    case 10:
      teletype_line_feed();
      break;
    case 13:
      col_ = 0;
      break;
    default:
      at(col_, row_).ch = code;
      if (++col_ == width) {
        col_ = 0;
        teletype_line_feed();
      }
  }
  changed();
}

// The BIOS scrolls the whole screen and gives the new line the attribute of the cell
// under the cursor.
void Screen::teletype_line_feed() {
  if (row_ < height - 1) {
    ++row_;
    return;
  }
  // Read before the rows move, because the shift overwrites that cell. After a wrap col_ is
  // already 0, so the fill comes from the first cell of the last row.
  const std::uint8_t fill = at(col_, row_).attr;
  for (int r = 0; r < height - 1; ++r)
    for (int c = 0; c < width; ++c) at(c, r) = at(c, r + 1);
  for (int c = 0; c < width; ++c) at(c, height - 1) = Cell{' ', fill};
}

int Screen::printf(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const std::string text = formatted(format, args);
  va_end(args);
  for (const char c : text) teletype(static_cast<std::uint8_t>(c));
  return static_cast<int>(text.size());
}

std::string Screen::row_text(int row) const {
  std::string text;
  for (int c = 0; c < width; ++c) text += static_cast<char>(cell(c, row).ch);
  return text;
}

std::string Screen::dump_text() const {
  std::string text;
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      const std::uint8_t ch = cell(c, r).ch;
      // A cell holding 0 looks the same as a real full stop here; row_text keeps the 0 byte.
      text += ch == 0 ? '.' : static_cast<char>(ch);
    }
    text += '\n';
  }
  return text;
}

std::string Screen::dump_attributes() const {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text;
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      // High digit first, background before foreground: 0x1F gives "1F".
      text += digits[cell(c, r).attr >> 4];
      text += digits[cell(c, r).attr & 0x0F];
    }
    text += '\n';
  }
  return text;
}

}  // namespace velnor::console
