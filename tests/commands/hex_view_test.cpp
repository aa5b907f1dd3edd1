#include "commands/chip/hex_view.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace velnor::commands {
namespace {

// dump FILE --chip: 16 bytes a row where the terminal is wide enough for its 115 columns,
// else 8, each row within the terminal; 80 columns where there is none.
TEST(SideBySideView, EightBytesARowBelowItsWidth) {
  std::vector<std::uint8_t> file(64);
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i * 5 + 1);
  std::vector<std::uint8_t> chip = file;
  chip[0x11] = 0x5A;
  const struct {
    int columns;
    std::size_t rows;  // of bytes, between the head and the end address
    std::size_t chip_column;  // where "chip" stands in the head
  } cases[] = {{116, 4, 62}, {200, 4, 62}, {115, 8, 37}, {80, 8, 37}, {0, 8, 37}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.columns);
    const std::string view = side_by_side_view(file, chip, 0x100, Marking::marker, c.columns);
    std::istringstream lines(view);
    std::vector<std::string> rows;
    for (std::string line; std::getline(lines, line);) rows.push_back(line);
    ASSERT_EQ(rows.size(), c.rows + 2) << view;
    EXPECT_EQ(rows[0].find("chip"), c.chip_column) << view;
    for (const std::string& row : rows)
      EXPECT_LT(row.size(), static_cast<std::size_t>(c.columns > 0 ? c.columns : 80)) << row;
    EXPECT_EQ(rows.back(), "00000140");
    // The differing byte marked in both columns, on the row of its address.
    const std::string& marked = rows[c.rows == 4 ? 2 : 3];
    EXPECT_EQ(marked.substr(0, 8), "00000110") << view;
    EXPECT_NE(marked.find("*5a"), std::string::npos) << marked;
  }
}

}  // namespace
}  // namespace velnor::commands
