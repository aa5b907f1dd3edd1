#pragma once
// What a text trace (VELNOR_TRACE) says the 8255's port B was given: the control words
// of a run, in order.
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace velnor::test_support {

// The words written to the 8255's port B, in order, from a text trace of a port at `base`:
// the data latch's value at each write strobe of port B (control register 0x0D).
inline std::vector<unsigned> port_b_words(const std::string& trace, unsigned base = 0x378) {
  char data[16], strobe[16];
  std::snprintf(data, sizeof data, " outb %04x ", base);
  std::snprintf(strobe, sizeof strobe, " outb %04x 0d", base + 2);
  std::vector<unsigned> words;
  unsigned latch = 0;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    if (const auto at = line.find(data); at != std::string::npos)
      latch = static_cast<unsigned>(std::stoul(line.substr(at + 11, 2), nullptr, 16));
    else if (line.find(strobe) != std::string::npos)
      words.push_back(latch);
  }
  return words;
}

}  // namespace velnor::test_support
