// The state file table: each file loads as the chip it holds, exactly as written, or is
// refused with a message that says what to do, and stays as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/error.h"
#include "sim/state_file.h"
#include "tests/sim/state_cases.h"
#include "tests/support/temp_dir.h"

namespace velnor::sim::testing {
namespace {

using test_support::read_bytes;

TEST(StateFileTable, LoadsWhatTheFileHoldsOrRefusesAndLeavesIt) {
  const test_support::TempDir scratch;
  const auto path = scratch / "chip.state";
  for (const cases::StateCase& c : cases::state_cases()) {
    SCOPED_TRACE(c.name);
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(c.bytes.data()),
                static_cast<std::streamsize>(c.bytes.size()));
    }
    try {
      const ChipContents contents = load_state(path, c.asked);
      EXPECT_TRUE(c.loads) << "loaded";
      ASSERT_GE(c.bytes.size(), state_trailer_size);
      const auto code_end = c.bytes.end() - static_cast<std::ptrdiff_t>(state_trailer_size);
      EXPECT_EQ(contents.code, std::vector<std::uint8_t>(c.bytes.begin(), code_end));
      EXPECT_EQ(contents.lock_bit1, (code_end[12] & 1) != 0);
      EXPECT_EQ(contents.lock_bit2, (code_end[12] & 2) != 0);
    } catch (const BoardError& e) {
      EXPECT_FALSE(c.loads) << e.what();
      const std::string message = e.what();
      EXPECT_NE(message.find(path.string()), std::string::npos) << message;
      EXPECT_NE(message.find("delete it"), std::string::npos) << message;
    }
    EXPECT_EQ(read_bytes(path), c.bytes);
  }
}

}  // namespace
}  // namespace velnor::sim::testing
