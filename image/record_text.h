#pragma once
// The text layout that Intel HEX and S-record files share: one record a line, each a
// start character and pairs of hex digits, then blanks or tabs at most and the line end
// (CR LF, LF or CR; none at the end of the input). Blank lines may stand anywhere. What
// breaks it is refused with its line, never guessed at.
#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>

#include "image/format_error.h"

namespace velnor::image {

// A character as a refusal shows it: 'G', or 0x09 when it cannot be printed.
std::string shown_char(int ch);

class RecordText {
 public:
  // Each record starts with `start`; `end_record` names the record a whole file ends
  // with, for the refusal of one cut short.
  RecordText(std::istream& input, char start, std::string end_record)
      : input_(input), start_(start), end_record_(std::move(end_record)) {}

  // The blank lines before the next record; true when the input ends with them.
  bool at_end();
  // After a file's end record, given on `end_line`: the blank lines after it, then a
  // record's start character is refused (FormatError after_end) on its line, for it is
  // another file's records joined on. Anything else (a DOS end-of-file mark) is left
  // unread, as the readers have always left what follows the end.
  void refuse_records_after_end(std::size_t end_line);
  // The blank lines before the next record, then its start character.
  void take_start();
  // The next character of the record; the end of the input is refused.
  int take_char();
  // Two characters spelling one byte, either case.
  std::uint8_t getbyte();
  // What may follow a record's last field, its line end included.
  void take_record_end();

  std::size_t line() const { return line_; }
  [[noreturn]] void refuse(FormatError::Kind kind, const std::string& why) const {
    refuse_line(kind, line_, why);
  }
  [[noreturn]] void no_end_record() const;

 private:
  int next_digit();
  // Blanks and tabs; returns the first other character, not taken.
  int skip_blanks();
  // Takes one line end at the stream's position; false when there is none.
  bool take_line_end();

  std::istream& input_;
  char start_;
  std::string end_record_;
  std::size_t line_ = 1;
};

}  // namespace velnor::image
