#pragma once
// Text laid out to the width of the terminal it is shown on: help as paragraphs and
// items broken between words, and a line of facts broken between its fields, never
// inside one.
#include <span>
#include <string>
#include <string_view>

namespace velnor::platform {

// The widest line the help and the lines of the commands take: 79 columns, fewer on a
// narrower terminal of `columns` (0: no terminal, taken as 80). The last column stays
// free, since a terminal that wraps on reaching it would leave the next line's start.
std::size_t line_room(int columns);
// The columns of the terminal on file descriptor `fd`; 0 when it is none or does not say.
int terminal_columns(int fd);

// `words` broken between words into lines of at most `width` columns, the first after
// `first` (the line so far, kept as it is), each further one after `indent` spaces. A
// word longer than a whole line stands alone on its line. Ends with a line end.
std::string wrap_words(std::string_view words, std::size_t width, std::size_t indent,
                       std::string first = {});

// One line of the commands broken between words to fit `width`: its further lines after
// its own indent and two blanks more, its blanks between words kept where it is not
// broken. Ends with a line end.
std::string wrap_line(std::string_view line, std::size_t width);

// A help text, however it was broken into lines, laid out anew for `width`. Lines
// without indent run on as one paragraph until a blank line or an indented line. An
// indented line holding two blanks between a term and its words ("  --force      go
// on ...") is an item; lines indented to its words' column, or to `hanging`, carry on
// its words. Any other indented line stands as a line of its own, its words going on
// under its indent. An item's words go on at `hanging` columns (further where its first
// line aligns them further); in fewer than 60 columns they go below its term, a little
// further in.
std::string lay_out(std::string_view text, std::size_t width, std::size_t hanging = 21);

// A field of a line and what stands before it: ", " or "  ", or ": " after the line's
// head.
struct Field {
  std::string separator;
  std::string text;
};

// `head` and then `fields`, broken into lines of at most `width` between fields: a field
// that does not fit what is left of a line begins the next one, after `indent` blanks,
// its separator's mark (a comma) left at the end of the line before and its blanks left
// out. A field longer than a whole line is broken between its words. Ends with a line
// end.
std::string wrap_fields(std::string_view head, std::span<const Field> fields,
                        std::size_t width, std::size_t indent = 2);

}  // namespace velnor::platform
