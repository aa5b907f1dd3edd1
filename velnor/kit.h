#pragma once
// velnor's screen kit: framed windows with a heading, absolute character output through
// the video BIOS, the cursor, the palette, the mark, and the three keyboard dialogues.
// The palette and the adapter type live in the kit object, chosen once at start-up.
#include <cstddef>
#include <span>

#include "console/keyboard.h"
#include "console/screen.h"

namespace velnor::ui {

struct Palette {
  unsigned char att1 = 0x07;
  unsigned char att2 = 0x07;
  unsigned char att3 = 0x07;
  unsigned char att4 = 0x07;
  unsigned char att5 = 0x07;
  unsigned char att6 = 0x07;
  unsigned char att7 = 0x07;
  unsigned char att8 = 0x07;
  unsigned char att9 = 0x07;
  unsigned char videomode = 0;  // 1 on a monochrome adapter
  bool operator==(const Palette&) const = default;
};

inline constexpr Palette colour_palette{0x1B, 0x1E, 0x31, 0x1A, 0x1F, 0x0B, 0x0E, 0x0A, 0x0F, 0};
inline constexpr Palette mono_palette{0x0F, 0x07, 0x70, 0x70, 0x70, 0x07, 0x07, 0x07, 0x07, 1};

// The longest text `getstring` takes.
inline constexpr std::size_t getstring_max = 200;

class Kit {
 public:
  Kit(console::Screen& screen, console::Keyboard& keyboard)
      : screen_(screen), keyboard_(keyboard) {}

  console::Screen& screen() { return screen_; }
  console::Keyboard& keyboard() { return keyboard_; }
  const Palette& palette() const { return palette_; }

  // Frames and windows, screen coordinates.
  int setwindow(int left, int top, int right, int bottom, int type, const char* heading,
                int attribute);
  int retwindow(int left, int top, int right, int bottom);
  int border(int left, int top, int right, int bottom, int type, int attribute);
  // Video BIOS, 0-based positions.
  int print_char(char character, int attribute, int number);
  int cursor(int row, int column);
  int cursoroff();
  int cursoron();
  int determinevideo();
  int logo();

  // Dialogues. `info` is a table of `num` 17-byte slots.
  int menu(int current, int num, char att1, char att2, const char (*info)[17]);
  char yesno();
  // Reads at most `limit` characters (never more than 200) into `name`, which must hold
  // `limit` + 1 bytes; past a limit below 200 further keys are not stored. A pointer comes
  // with its limit: a caller's array goes to the span form, bounded by its own size.
  void getstring(char* name, std::size_t limit);
  void getstring(std::span<char> name);

 private:
  console::Screen& screen_;
  console::Keyboard& keyboard_;
  Palette palette_{};
};

// The eight characters of a border style: top-left, top line, top-right, left side,
// right side, bottom-left, bottom line, bottom-right.
struct BorderStyle {
  unsigned char top_left, top, top_right, left, right, bottom_left, bottom, bottom_right;
};
const BorderStyle& border_style(int type);

}  // namespace velnor::ui
