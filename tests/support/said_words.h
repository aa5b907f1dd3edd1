#pragma once
// What a program said, read for its words: its lines are broken between fields and words
// to fit the terminal (80 columns when there is none), so a test that looks for a
// message looks for its words in order, every run of blanks and line ends as one blank.
// The layout itself is tested where it is made.
#include <string>
#include <string_view>

#include <gmock/gmock.h>

namespace velnor::test_support {

inline std::string flat(std::string_view text) {
  std::string words;
  bool blank = false;
  for (const char c : text) {
    if (c == ' ' || c == '\n') {
      blank = true;
      continue;
    }
    if (blank && !words.empty()) words += ' ';
    blank = false;
    words += c;
  }
  return words;
}

// Whether `said` holds `words`, however either is broken into lines.
inline bool says(std::string_view said, std::string_view words) {
  return flat(said).find(flat(words)) != std::string::npos;
}

MATCHER_P(Says, words, "says \"" + std::string(words) + "\"") { return says(arg, words); }

}  // namespace velnor::test_support
