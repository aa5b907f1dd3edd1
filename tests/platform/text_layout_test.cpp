#include "platform/text_layout.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace velnor::platform {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string words_of(const std::string& text) {
  std::string words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words += (words.empty() ? "" : " ") + word;
  return words;
}

TEST(LineRoom, SeventyNineAtMostAndTheLastColumnFree) {
  EXPECT_EQ(line_room(0), 79u);
  EXPECT_EQ(line_room(80), 79u);
  EXPECT_EQ(line_room(200), 79u);
  EXPECT_EQ(line_room(40), 39u);
}

// A help text as the tables write it, hand-broken for 80 columns: laid out anew it keeps
// its words, its paragraphs and items, and no line is wider than asked.
TEST(LayOut, KeepsTheWordsAndFitsEachWidth) {
  const std::string help =
      "Usage: velnor\n"
      "       velnor COMMAND --help | velnor help COMMAND\n"
      "\n"
      "Checks that a board answers on the port: twelve test patterns through the 8255's\n"
      "port A, RDY/BSY, then the signature.\n"
      "\n"
      "Options:\n"
      "  --device auto|1051|2051|4051  the chip (default auto: from its signature);\n"
      "                     a named one must match the signature\n"
      "  --force            go on although the signature differs or is unknown\n"
      "  VELNOR_BOARD   the board: auto, ppdev, direct or sim[:OPTIONS]\n"
      "                 (unset: auto); the simulated board takes\n"
      "                   chip=1051|2051|4051|none\n";
  for (const std::size_t width : {79u, 60u, 39u, 30u}) {
    SCOPED_TRACE(width);
    const std::string laid = lay_out(help, width);
    EXPECT_EQ(words_of(laid), words_of(help));
    for (const std::string& line : lines_of(laid)) {
      EXPECT_LE(line.size(), width) << line;
      EXPECT_FALSE(line.ends_with(' ')) << line;
    }
    // Each blank line stays, and each item begins a line of its own.
    EXPECT_NE(laid.find("\n\nOptions:\n  --device auto|1051|2051|4051"), std::string::npos) << laid;
    EXPECT_NE(laid.find("\n  --force"), std::string::npos) << laid;
    EXPECT_NE(laid.find("chip=1051|2051|4051|none\n"), std::string::npos)
        << laid;
  }
  const std::vector<std::string> wide = lines_of(lay_out(help, 79));
  EXPECT_EQ(wide[3], "Checks that a board answers on the port: twelve test patterns through the");
  EXPECT_EQ(wide[4], "8255's port A, RDY/BSY, then the signature.");
  EXPECT_EQ(wide[7], "  --device auto|1051|2051|4051  the chip (default auto: from its signature); a");
  EXPECT_EQ(wide[8], "                     named one must match the signature");
  EXPECT_EQ(wide[9], "  --force            go on although the signature differs or is unknown");
  EXPECT_EQ(wide[10], "  VELNOR_BOARD       the board: auto, ppdev, direct or sim[:OPTIONS] (unset:");
  // Narrow, an item's words go below its term.
  EXPECT_NE(lay_out(help, 39).find("\n  --device auto|1051|2051|4051\n"
                                    "      the chip (default auto: from its\n"),
            std::string::npos);
}

TEST(WrapFields, BreaksBetweenFieldsNeverInsideOne) {
  const std::vector<Field> fields{{": ", "AT89C2051 (signature 1E 21)"},
                                  {", ", "163 bytes programmed"},
                                  {", ", "chip and file CRC-32 0175F389, sum 9A08"},
                                  {", ", "0.4 s"}};
  const std::string head = "velnor program: passed";
  EXPECT_EQ(wrap_fields(head, fields, 200),
            "velnor program: passed: AT89C2051 (signature 1E 21), 163 bytes programmed, chip "
            "and file CRC-32 0175F389, sum 9A08, 0.4 s\n");
  EXPECT_EQ(wrap_fields(head, fields, 79),
            "velnor program: passed: AT89C2051 (signature 1E 21), 163 bytes programmed,\n"
            "  chip and file CRC-32 0175F389, sum 9A08, 0.4 s\n");
  // The mark of the next field stays within the width too.
  EXPECT_EQ(wrap_fields(head, fields, 73),
            "velnor program: passed: AT89C2051 (signature 1E 21),\n"
            "  163 bytes programmed, chip and file CRC-32 0175F389, sum 9A08, 0.4 s\n");
  // Two blanks between fields, as a production run's chip lines have.
  const std::vector<Field> spaced{{"  ", "AT89C2051"}, {"  ", "serial 1007"}, {"  ", "5.3 s"}};
  EXPECT_EQ(wrap_fields("chip 7: passed", spaced, 30),
            "chip 7: passed  AT89C2051\n  serial 1007  5.3 s\n");
}

// A line of the commands keeps its indent and its blanks between words where it is not
// broken; its further lines go two blanks further in.
TEST(WrapLine, KeepsItsIndentAndItsBlanks) {
  EXPECT_EQ(wrap_line("chip 7: passed  AT89C2051  5.3 s", 79), "chip 7: passed  AT89C2051  5.3 s\n");
  EXPECT_EQ(wrap_line("  LPT2: 20 chips, 19 passed, 1 failed", 24),
            "  LPT2: 20 chips, 19\n    passed, 1 failed\n");
  EXPECT_EQ(wrap_line("", 10), "\n");
}

TEST(WrapFields, AFieldNoLineHoldsIsBrokenBetweenItsWords) {
  const std::vector<Field> fields{
      {": ", "LPT1: there is no such printer port on this machine. Check that the port is "
             "fitted and enabled, or give another --port."},
      {"; ", "0.1 s"}};
  const std::string text = wrap_fields("velnor check: unusable", fields, 50);
  EXPECT_EQ(text,
            "velnor check: unusable: LPT1: there is no such\n"
            "  printer port on this machine. Check that the\n"
            "  port is fitted and enabled, or give another\n"
            "  --port.; 0.1 s\n");
}

}  // namespace
}  // namespace velnor::platform
