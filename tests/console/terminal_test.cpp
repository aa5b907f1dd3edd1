#include "console/terminal.h"

#include <iconv.h>

#include <gtest/gtest.h>

#include <set>
#include <string_view>
#include <vector>

#include "console/cp437.h"
#include "platform/clock.h"

#include <curses.h>

namespace velnor::console {
namespace {

TEST(TerminalColours, DosColoursMapOntoCursesNumbers) {
  const short dark[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                         COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};
  for (int dos = 0; dos < 8; ++dos) {
    EXPECT_EQ(curses_colour(dos), dark[dos]) << dos;
    EXPECT_EQ(curses_colour(dos + 8), dark[dos] + 8) << dos + 8;
  }
}

// The upper half and the printable ASCII characters as the C library's own IBM437
// converter gives them; the control-code glyphs are not in it and are checked as drawn.
TEST(TerminalGlyphs, MatchCodePage437) {
  const std::u32string_view controls = U" ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼";
  ASSERT_EQ(controls.size(), 32u);
  for (unsigned code = 0; code < 32; ++code)
    EXPECT_EQ(cp437_glyph(static_cast<unsigned char>(code)), controls[code]) << code;
  EXPECT_EQ(cp437_glyph(0x7F), U'⌂');
  iconv_t converter = iconv_open("UTF-32LE", "IBM437");
  if (converter == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "no IBM437 converter";
  for (unsigned code = 0x20; code < 0x100; ++code) {
    if (code == 0x7F) continue;
    char in = static_cast<char>(code);
    char out[4] = {};
    char* in_pointer = &in;
    char* out_pointer = out;
    std::size_t in_left = 1, out_left = 4;
    ASSERT_NE(iconv(converter, &in_pointer, &in_left, &out_pointer, &out_left),
              static_cast<std::size_t>(-1));
    const auto byte = [&](int i) { return static_cast<char32_t>(static_cast<unsigned char>(out[i])); };
    const char32_t expected = byte(0) | byte(1) << 8 | byte(2) << 16;
    EXPECT_EQ(cp437_glyph(static_cast<unsigned char>(code)), expected) << std::hex << code;
  }
  iconv_close(converter);
}

TEST(TerminalGlyphs, EveryCodeHasItsOwnGlyphAndComesBackFromIt) {
  const auto& glyphs = cp437_glyphs();
  // Code 0 draws as a blank, like the space; every other code has a glyph of its own.
  EXPECT_EQ(glyphs[0], U' ');
  EXPECT_EQ(std::set<char32_t>(glyphs.begin() + 1, glyphs.end()).size(), 255u);
  for (unsigned code = 1; code < 256; ++code)
    EXPECT_EQ(cp437_code(glyphs[code]), code) << code;
  EXPECT_EQ(cp437_code(U'\u4E00'), std::nullopt);
}

TEST(TerminalKeys, BecomeDosKeyCodes) {
  struct Case {
    int status;
    std::uint32_t value;
    std::optional<Keystroke> key;
  };
  const auto yes = KEY_CODE_YES;
  const auto code = [](std::uint8_t c) { return Keystroke{c, 0}; };
  const auto extended = [](std::uint8_t s) { return Keystroke{0, s}; };
  const std::vector<Case> cases{
      {yes, KEY_UP, extended(72)},      {yes, KEY_DOWN, extended(80)},
      {yes, KEY_LEFT, extended(75)},    {yes, KEY_RIGHT, extended(77)},
      {yes, KEY_HOME, extended(71)},    {yes, KEY_END, extended(79)},
      {yes, KEY_PPAGE, extended(73)},   {yes, KEY_NPAGE, extended(81)},
      {yes, KEY_IC, extended(82)},      {yes, KEY_DC, extended(83)},
      {yes, static_cast<std::uint32_t>(KEY_F(1)), extended(59)},
      {yes, static_cast<std::uint32_t>(KEY_F(10)), extended(68)},
      {yes, static_cast<std::uint32_t>(KEY_F(11)), std::nullopt},
      {yes, KEY_BACKSPACE, code(8)},    {yes, KEY_ENTER, code(13)},
      {yes, KEY_MOUSE, std::nullopt},   {OK, '\r', code(13)},
      {OK, 127, code(8)},               {OK, 8, code(8)},
      {OK, '\t', code(9)},              {OK, 27, code(27)},
      {OK, 'H', code('H')},             {OK, U'\u00E9', code(0x82)},
      {OK, U'\u00C7', code(0x80)},      {OK, U'\u263A', code(0x01)},
      {OK, U'\u4E00', std::nullopt},    {OK, 0, std::nullopt},
      {ERR, 'x', std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(dos_keystroke(c.status, c.value), c.key) << c.status << " " << c.value;
}

TEST(TerminalFlush, ComesAtMostOncePerInterval) {
  platform::VirtualClock clock;
  FlushGate gate(flush_interval);
  EXPECT_TRUE(gate.due(clock.now()));
  gate.flushed(clock.now());
  clock.delay(29);
  EXPECT_FALSE(gate.due(clock.now()));
  clock.delay(1);
  EXPECT_TRUE(gate.due(clock.now()));
}

}  // namespace
}  // namespace velnor::console
