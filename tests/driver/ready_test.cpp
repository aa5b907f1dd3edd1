// The bounded wait for RDY/BSY and what a chip that never answers leaves behind.
#include <algorithm>
#include <string>

#include "tests/driver/driver_fixture.h"

namespace velnor::driver::testing {
namespace {

// These writes follow the last poll of a failed wait and also end a write_data that succeeds, so
// the board is left alike in both cases.
const Ops at_rest_ops = {"b 42", "o 99", "b 42"};

Ops polls(int n) { return Ops(static_cast<std::size_t>(n), "read c"); }

// The chip is busy for the first busy_polls reads of port C and ready from then on. The count runs
// through the whole test and does not start again with a new operation.
class ReadyTest : public DriverTest {
 protected:
  ReadyTest() {
    io.chip = [this](char r) -> std::uint8_t {
      if (r != 'c') return 0xFF;
      // Busy is 0xFE, with every bit but bit 0 set, so a driver that tested for a nonzero value
      // would take it as ready.
      return ++ready_polls > busy_polls ? 0x01 : 0xFE;  // only bit 0 counts
    };
  }
  // Ops after the last programming pulse word `pulse` (or lock-bit pulse and rewrite).
  Ops after_last(const std::string& op) const {
    // The search runs from the end, and base() of the reverse iterator is the element after the
    // match. If `op` does not occur, the complete list comes back and the comparison fails
    // visibly.
    const Ops ops = bus();
    const auto it = std::find(ops.rbegin(), ops.rend(), op);
    return Ops(it.base(), ops.end());
  }
  int busy_polls = 1 << 30;
  int ready_polls = 0;
};

TEST_F(ReadyTest, WriteDataStopsAtTheByteThatNeverBecameReady) {
  image.byte_count = 0x200;
  std::fill(image.data.begin(), image.data.end(), 0xFF);
  image.data[0x123] = 0x55;
  // A second byte to program, so that going on after the failure would give a second "b 38".
  image.data[0x124] = 0x66;
  try {
    driver.write_data(image.bytes(), recorder());
    FAIL() << "no NotReadyError";
  } catch (const NotReadyError& e) {
    EXPECT_EQ(e.address, 0x123);
    EXPECT_EQ(e.lock_bit, 0);
    EXPECT_STREQ(e.what(), "the chip did not become ready after address 0123H");
  }
  // Exactly 50 polls after the pulse, then the board at rest, and nothing more.
  EXPECT_EQ(after_last("b 38"), (Ops{"wait 1", "b 3a"} + polls(50) + at_rest_ops));
  EXPECT_EQ(count(bus(), "b 38"), 1);
  // 0x123 is 291, so the hook saw 0 to 290. The failed byte is not reported, because the hook runs
  // after its ready wait.
  EXPECT_EQ(progress, indices(0x123));
  EXPECT_EQ(driver.current_control(), CTRL_READ_SIGNATURE);
}

TEST_F(ReadyTest, AChipReadyAtTheFiftiethPollIsInTime) {
  // The fiftieth poll raises the count to 50, which is above 49, so it reads ready. One more busy
  // poll would exceed the limit.
  busy_polls = 49;
  image.byte_count = 1;
  image.data[0] = 0x00;
  driver.write_data(image.bytes(), recorder());
  EXPECT_EQ(after_last("b 38"),
            (Ops{"wait 1", "b 3a"} + polls(50) + Ops{"b 3b", "wait 1", "b 3a"} + at_rest_ops));
  EXPECT_EQ(progress, indices(1));
}

TEST_F(ReadyTest, ALockBitThatNeverBecameReadyIsNamed) {
  // Both bits run on one driver, so the second pass also shows that it can be used again after a
  // failed wait.
  for (int bit : {1, 2}) {
    SCOPED_TRACE(bit);
    forget();
    try {
      driver.program_lock_bit(bit);
      FAIL() << "no NotReadyError";
    } catch (const NotReadyError& e) {
      EXPECT_EQ(e.lock_bit, bit);
      EXPECT_EQ(e.address, -1);
      EXPECT_EQ(e.what(), "the chip did not become ready after lock bit " + std::to_string(bit));
    }
    const std::string word = bit == 1 ? "b 3e" : "b 0e";
    // The word is written before and after the pulse. The match is the later write, so nothing but
    // polls and the return to rest may follow.
    EXPECT_EQ(after_last(word), polls(50) + at_rest_ops);
  }
}

TEST_F(ReadyTest, WaitReadyAloneNamesNoAddress) {
  try {
    driver.wait_ready();
    FAIL() << "no NotReadyError";
  } catch (const NotReadyError& e) {
    EXPECT_EQ(e.address, -1);
    EXPECT_EQ(e.lock_bit, 0);
    EXPECT_STREQ(e.what(), "the chip did not become ready after its last step");
  }
  EXPECT_EQ(bus(), polls(50) + at_rest_ops);
}

}  // namespace
}  // namespace velnor::driver::testing
