/*
 * Takes record text apart character by character for a reader whose start character is start_. A
 * record is read as take_start, then getbyte for each pair of digits, then take_record_end; line
 * ends pass through take_line_end, which keeps the line count. Anything out of place ends in
 * refuse.
 */
#include "image/record_text.h"

#include "image/hex_text.h"

namespace velnor::image {

namespace {

// Bytes come from the stream as 0 to 255, so FF in a file is not mistaken for the end.
constexpr int eof = std::char_traits<char>::eof();

int digit_value(int ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  return -1;
}

}  // namespace

std::string shown_char(int ch) {
  if (ch >= 0x20 && ch < 0x7F) return std::string("'") + static_cast<char>(ch) + "'";
  return "0x" + hex_digits(static_cast<std::uint32_t>(ch), 2);
}

void RecordText::no_end_record() const {
  refuse(FormatError::Kind::no_end_record,
         "the file ends before its end record (" + end_record_ + ")");
}

// Skips blank lines and tells whether the input is used up. A record indented by blanks is
// refused, not skipped to.
bool RecordText::at_end() {
  for (;;) {
    if (take_line_end()) continue;
    const int first = input_.peek();
    if (first == eof) return true;
    if (first != ' ' && first != '\t') return false;
    const int after = skip_blanks();
    if (after != '\r' && after != '\n' && after != eof) {
      refuse(FormatError::Kind::bad_start,
             "a record starts with " + shown_char(start_) + ", not " + shown_char(first));
    }
  }
}

void RecordText::refuse_records_after_end(std::size_t end_line) {
  for (;;) {
    const int next = skip_blanks();
    if (next != '\r' && next != '\n') {
      // Only the first character that is not blank decides: end of input or other text passes, a
      // start character is refused.
      if (next != start_) return;
      break;
    }
    take_line_end();
  }
  refuse(FormatError::Kind::after_end,
         "records after the end record at line " + std::to_string(end_line) +
             ": join the files' data before the end record");
}

void RecordText::take_start() {
  if (at_end()) no_end_record();
  const int first = input_.get();
  if (first != start_) {
    refuse(FormatError::Kind::bad_start,
           "a record starts with " + shown_char(start_) + ", not " + shown_char(first));
  }
}

int RecordText::take_char() {
  const int ch = input_.get();
  // Input that stops inside a record is reported as a missing end record.
  if (ch == eof) no_end_record();
  return ch;
}

int RecordText::next_digit() {
  const int ch = take_char();
  const int value = digit_value(ch);
  // A line end inside a record lands here too, shown as 0x0A or 0x0D.
  if (value < 0) refuse(FormatError::Kind::bad_digit, shown_char(ch) + " is not a hex digit");
  return value;
}

std::uint8_t RecordText::getbyte() {
  const int high = next_digit();
  const int low = next_digit();
  return static_cast<std::uint8_t>(16 * high + low);
}

int RecordText::skip_blanks() {
  for (;;) {
    const int ch = input_.peek();
    if (ch != ' ' && ch != '\t') return ch;
    input_.get();
  }
}

bool RecordText::take_line_end() {
  const int ch = input_.peek();
  if (ch != '\r' && ch != '\n') return false;
  input_.get();
  // CR LF is one line end; a lone CR or LF is one each.
  if (ch == '\r' && input_.peek() == '\n') input_.get();
  // CR LF adds one line, LF CR adds two.
  ++line_;
  return true;
}

void RecordText::take_record_end() {
  const int after = skip_blanks();
  // The last line may lack a line end.
  if (after != eof && !take_line_end()) {
    refuse(FormatError::Kind::trailing_text,
           shown_char(after) + " after the checksum; only blanks and tabs may follow it");
  }
}

}  // namespace velnor::image
