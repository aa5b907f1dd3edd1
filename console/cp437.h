#pragma once
// Code page 437 as the PC's character generator draws it, control codes included
// (1 is the smiling face, 13 the note), so a terminal can show any cell.
#include <array>
#include <optional>

namespace velnor::console {

const std::array<char32_t, 256>& cp437_glyphs();
char32_t cp437_glyph(unsigned char code);
// The code that draws a Unicode character: ASCII stands for itself, everything else is
// looked up among the glyphs; none when code page 437 has no such character.
std::optional<unsigned char> cp437_code(char32_t character);

// How a code is drawn on a terminal that cannot show the glyphs (a locale whose character
// set is not Unicode): a character of the terminal's line-drawing set, named by its VT100
// letter as terminfo's acsc names it ('q' the horizontal line, 'l' the upper left corner;
// double lines become single ones, which is all that set has), or else the nearest ASCII
// character. ASCII codes stand for themselves.
struct PlainGlyph {
  char character;
  bool line_drawing;
  bool operator==(const PlainGlyph&) const = default;
};
PlainGlyph plain_glyph(unsigned char code);

}  // namespace velnor::console
