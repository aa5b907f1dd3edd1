#pragma once
// The 80 x 25 text screen as the console library and the video BIOS see it: cells of a
// code page 437 character and an attribute byte, the active window, one cursor shared by
// console output and the BIOS functions, the current text attribute and the cursor shape.
// It is a plain value: a test copies it, compares it whole and reads its cells; the
// terminal that shows it listens for changes but is no part of its value.
#include <array>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velnor::console {

struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = 0x07;
  bool operator==(const Cell&) const = default;
};

// The console's description of the active window; corners in screen coordinates.
struct text_info {
  unsigned char winleft;
  unsigned char wintop;
  unsigned char winright;
  unsigned char winbottom;
  unsigned char attribute;
  unsigned char normattr;
  unsigned char currmode;
  unsigned char screenheight;
  unsigned char screenwidth;
  unsigned char curx;
  unsigned char cury;
};

// Told after every service that may have changed what a viewer shows.
class ScreenListener {
 public:
  virtual ~ScreenListener() = default;
  virtual void screen_changed() = 0;
};

class Screen {
 public:
  static constexpr int width = 80;
  static constexpr int height = 25;
  static constexpr std::uint8_t NORMAL_ATTRIBUTE = 0x07;
  static constexpr std::uint16_t COLOUR_CURSOR = 0x0607;
  // Equipment word of a colour adapter at 80 x 25 (bits 4-5 = 10) and of a monochrome one (11).
  static constexpr std::uint16_t EQUIPMENT_COLOUR = 0x0020;
  static constexpr std::uint16_t EQUIPMENT_MONO = 0x0030;
  static constexpr std::uint8_t MODE_COLOUR = 3;  // C80
  static constexpr std::uint8_t MODE_MONO = 7;    // MONO

  bool operator==(const Screen&) const = default;

  void set_listener(ScreenListener* listener) { listener_.listener = listener; }

  // Console services: screen coordinates 1-based, window coordinates 1-based.
  void window(int left, int top, int right, int bottom);
  void clrscr();
  void textattr(int attribute);
  void highvideo();
  void lowvideo();
  int cprintf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  int vcprintf(const char* format, std::va_list args) __attribute__((format(printf, 2, 0)));
  int cputs(std::string_view text);
  int putch(int code);
  void gotoxy(int x, int y);
  int wherex() const { return col_ - win_left_ + 1; }
  int wherey() const { return row_ - win_top_ + 1; }
  void gettextinfo(text_info* info) const;
  // Rectangles in screen coordinates; the buffer holds character then attribute per cell,
  // row by row. 1 on success, 0 (nothing copied) for a rectangle off the screen.
  int gettext(int left, int top, int right, int bottom, void* destination) const;
  int puttext(int left, int top, int right, int bottom, const void* source);

  // Video BIOS: 0-based rows 0-24 and columns 0-79, page 0.
  void bios_set_cursor(int row, int column);                      // int 10h, 02h
  void bios_write(std::uint8_t character, std::uint8_t attribute,  // int 10h, 09h
                  int count);
  void bios_set_cursor_shape(std::uint16_t shape);                // int 10h, 01h
  std::uint16_t cursor_shape() const { return cursor_shape_; }
  bool cursor_visible() const { return (cursor_shape_ & 0x2000) == 0; }
  std::uint16_t equipment() const { return equipment_; }           // int 11h
  void set_equipment(std::uint16_t word) { equipment_ = word; }
  void set_monochrome(bool mono) { equipment_ = mono ? EQUIPMENT_MONO : EQUIPMENT_COLOUR; }

  // DOS standard output: the BIOS teletype over the whole screen, keeping each cell's
  // attribute, whatever the active window.
  void teletype(std::uint8_t code);
  int printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Reading the model.
  const Cell& cell(int column, int row) const {  // 0-based
    return cells_[static_cast<std::size_t>(row * width + column)];
  }
  const std::array<Cell, width * height>& cells() const { return cells_; }
  int cursor_row() const { return row_; }  // 0-based
  int cursor_column() const { return col_; }
  std::uint8_t attribute() const { return attribute_; }
  // Bells rung so far: the terminal sounds the new ones, tests count them.
  unsigned bells() const { return bells_; }
  // One line per row of 80 characters (code page 437 bytes as they are, 0 as '.'), and
  // one line per row of 80 two-digit hex attributes.
  std::string dump_text() const;
  std::string dump_attributes() const;
  std::string row_text(int row) const;  // 0-based, the 80 codes of one row

 private:
  // The listener belongs to the original, never to a copy, and is no part of the value.
  struct ListenerSlot {
    ScreenListener* listener = nullptr;
    ListenerSlot() = default;
    ListenerSlot(const ListenerSlot&) {}
    ListenerSlot& operator=(const ListenerSlot&) { return *this; }
    bool operator==(const ListenerSlot&) const { return true; }
  };

  void changed() const {
    if (listener_.listener != nullptr) listener_.listener->screen_changed();
  }
  Cell& at(int column, int row) {
    return cells_[static_cast<std::size_t>(row * width + column)];
  }
  void output(std::uint8_t code);
  void line_feed();
  void scroll_window();
  void teletype_line_feed();

  std::array<Cell, width * height> cells_;
  // Active window, 0-based inclusive.
  int win_left_ = 0;
  int win_top_ = 0;
  int win_right_ = width - 1;
  int win_bottom_ = height - 1;
  int row_ = 0;
  int col_ = 0;
  std::uint8_t attribute_ = NORMAL_ATTRIBUTE;
  std::uint16_t cursor_shape_ = COLOUR_CURSOR;
  std::uint16_t equipment_ = EQUIPMENT_COLOUR;
  unsigned bells_ = 0;
  ListenerSlot listener_;
};

}  // namespace velnor::console
