#pragma once
// Why an image file was refused, and where: the one error of every reader of image/, so
// a front end says any refused file the same way.
#include <cstddef>
#include <string>

#include "platform/error.h"

namespace velnor::image {

class FormatError : public velnor::Error {
 public:
  enum class Kind {
    bad_digit,
    no_end_record,
    malformed,      // a record whose fields make no sense together (type, length, count)
    bad_start,      // a line that is not blank and does not start a record
    bad_checksum,
    trailing_text,  // something other than blanks and tabs after the checksum
    conflict,       // a byte given two different values by two records
    beyond_64k,     // an address that a 64 KB image does not hold
    bad_count,      // an S-record count record that disagrees with the data records
    wrong_format,   // not the format the user named
    too_large,      // a binary file longer than 64 KB
    after_end,      // records after the end record: files joined without their data joined
  };

  // `what` is the whole message; a text format's starts "Line N: ".
  FormatError(Kind kind, std::size_t line, const std::string& what);

  Kind kind() const { return kind_; }
  // 1-based; 0 for a fault of a file without lines (binary).
  std::size_t line() const { return line_; }

 private:
  Kind kind_;
  std::size_t line_;
};

// Throws the FormatError "Line N: why".
[[noreturn]] void refuse_line(FormatError::Kind kind, std::size_t line, const std::string& why);

}  // namespace velnor::image
