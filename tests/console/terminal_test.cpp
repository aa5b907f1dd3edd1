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

// Where the locale cannot show the glyphs, frames and marks are still drawn: every box and
// block glyph from the terminal's line-drawing set, everything else as printable ASCII.
TEST(TerminalGlyphs, HavePlainFormsForLocalesWithoutUnicode) {
  const std::string_view acs_letters = "`afgjklmnqtuvwxyz{|}~+,-.0";
  for (unsigned code = 0; code < 256; ++code) {
    const auto byte = static_cast<unsigned char>(code);
    const PlainGlyph plain = plain_glyph(byte);
    const char32_t glyph = cp437_glyph(byte);
    if (glyph >= 0x20 && glyph < 0x7F) {
      EXPECT_EQ(plain, (PlainGlyph{static_cast<char>(glyph), false}));
    }
    if (glyph >= 0x2500 && glyph <= 0x259F) {
      EXPECT_TRUE(plain.line_drawing) << code;
    }
    if (plain.line_drawing) {
      EXPECT_NE(acs_letters.find(plain.character), std::string_view::npos) << code;
    } else {
      EXPECT_TRUE(plain.character >= 0x20 && plain.character < 0x7F) << code;
    }
  }
  // The main frame's corners and lines, and the mark on its bottom edge.
  const std::pair<char32_t, char> frame[] = {{U'╔', 'l'}, {U'╗', 'k'}, {U'╚', 'm'},
                                             {U'╝', 'j'}, {U'═', 'q'}, {U'║', 'x'},
                                             {U'┌', 'l'}, {U'─', 'q'}, {U'╡', 'u'},
                                             {U'╞', 't'}, {U'♦', '`'}, {U'█', '0'}};
  for (const auto& [glyph, letter] : frame)
    EXPECT_EQ(plain_glyph(*cp437_code(glyph)), (PlainGlyph{letter, true})) << letter;
  EXPECT_EQ(plain_glyph(*cp437_code(U'é')), (PlainGlyph{'e', false}));
  EXPECT_EQ(plain_glyph(*cp437_code(U'Ü')), (PlainGlyph{'U', false}));
  EXPECT_EQ(plain_glyph(0), (PlainGlyph{' ', false}));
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
