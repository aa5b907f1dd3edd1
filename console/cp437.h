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

}  // namespace velnor::console
