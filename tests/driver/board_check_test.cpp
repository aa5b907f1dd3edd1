// The board check: its bus sequence, and its verdicts as data from the reads.
#include "driver/board_check.h"

#include <string>

#include "tests/driver/driver_fixture.h"

namespace velnor::driver::testing {
namespace {

// A board that answers: port A gives back what was last written to it while it is an
// output, and the signature 1E 41 afterwards.
TEST_F(DriverTest, BoardCheckTestsPortAThenReadyAndTheSignature) {
  int signature_reads = 0;
  io.chip = [&](char r) -> std::uint8_t {
    if (r == 'c') return 0x01;
    const Ops ops = bus();
    if (std::find(ops.begin(), ops.end(), "o 99") == ops.end()) {
      for (auto op = ops.rbegin(); op != ops.rend(); ++op)
        if (op->starts_with("a "))
        return static_cast<std::uint8_t>(std::stoul(op->substr(2), nullptr, 16));
    }
    return signature_reads++ == 0 ? 0x1E : 0x41;
  };
  const BoardCheck check = check_board(driver);
  EXPECT_EQ(check.verdict, BoardVerdict::chip) << check.failing_lines;
  EXPECT_TRUE(check.ready);
  ASSERT_EQ(check.port_a.size(), board_check_patterns.size());
  const Ops ops = bus();
  // The chip held at RST low with the write pins before port A drives P1, and the board
  // left at rest before RDY/BSY is read.
  const Ops opening{"o 89", "b fa", "a 55", "read a", "a aa", "read a"};
  ASSERT_GE(ops.size(), opening.size());
  EXPECT_EQ(Ops(ops.begin(), ops.begin() + 6), opening);
  const Ops rest{"a 80", "read a", "b 42", "o 99", "b 42", "read c"};
  const auto at = std::search(ops.begin(), ops.end(), rest.begin(), rest.end());
  EXPECT_NE(at, ops.end()) << ::testing::PrintToString(ops);
  // Then the signature, as read_signature reads it.
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "b be"), 1);
}

TEST_F(DriverTest, BoardCheckOfAPortThatGivesFFReadsNoSignature) {
  const BoardCheck check = check_board(driver);
  EXPECT_EQ(check.verdict, BoardVerdict::no_answer);
  EXPECT_FALSE(check.signature);
  EXPECT_EQ(count(bus(), "b be"), 0);
}

std::vector<PatternRead> reads(std::uint8_t stuck_low, std::uint8_t stuck_high) {
  std::vector<PatternRead> all;
  for (const std::uint8_t p : board_check_patterns)
    all.push_back({p, static_cast<std::uint8_t>((p & ~stuck_low) | stuck_high)});
  return all;
}

std::vector<PatternRead> same_byte(std::uint8_t byte) {
  std::vector<PatternRead> all;
  for (const std::uint8_t p : board_check_patterns) all.push_back({p, byte});
  return all;
}

TEST(BoardVerdicts, FromThePortAReadsAndTheSignature) {
  const struct {
    const char* name;
    std::vector<PatternRead> port_a;
    std::optional<Signature> signature;
    BoardVerdict verdict;
    std::uint8_t failing_lines;
  } cases[] = {
      {"a chip", reads(0, 0), Signature{0x1E, 0x41}, BoardVerdict::chip, 0},
      {"an empty socket", reads(0, 0), Signature{0xFF, 0xFF}, BoardVerdict::empty_socket, 0},
      {"no power on the chip", reads(0, 0), Signature{0x00, 0x00}, BoardVerdict::empty_socket, 0},
      {"another chip", reads(0, 0), Signature{0x1E, 0x51}, BoardVerdict::unknown_chip, 0},
      {"lines floating high", same_byte(0xFF), std::nullopt, BoardVerdict::no_answer, 0xFF},
      {"lines held low", same_byte(0x00), std::nullopt, BoardVerdict::no_answer, 0xFF},
      {"D3 stuck low", reads(0x08, 0), std::nullopt, BoardVerdict::bus_fault, 0x08},
      {"D0 stuck high, D7 low", reads(0x80, 0x01), std::nullopt, BoardVerdict::bus_fault, 0x81},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const BoardCheck check = judge_board(c.port_a, true, c.signature);
    EXPECT_EQ(check.verdict, c.verdict);
    EXPECT_EQ(check.failing_lines, c.failing_lines);
    EXPECT_EQ(check.answers(), c.verdict != BoardVerdict::no_answer &&
                                   c.verdict != BoardVerdict::bus_fault);
    EXPECT_EQ(check.device != nullptr, c.verdict == BoardVerdict::chip);
  }
}

}  // namespace
}  // namespace velnor::driver::testing
