/*
 * refuse_line puts one line number into both message and error, so they agree; the constructor
 * itself adds no prefix.
 */
#include "image/format_error.h"

namespace velnor::image {

FormatError::FormatError(Kind kind, std::size_t line, const std::string& what)
    : velnor::Error(what), kind_(kind), line_(line) {}

void refuse_line(FormatError::Kind kind, std::size_t line, const std::string& why) {
  std::string what = "Line ";
  what += std::to_string(line);
  what += ": ";
  what += why;
  throw FormatError(kind, line, what);
}

}  // namespace velnor::image
