// The chip operations as sequences of 8255 register accesses and waits.
#include <algorithm>
#include <functional>

#include "tests/driver/driver_fixture.h"

namespace velnor::driver::testing {
namespace {

// The wait of 50 comes before the short drop from 3e to 3c, and the second 3e ends it. One "read
// c" follows because the default chip answers ready at the first poll.
const Ops lock_bit1_ops = reset_ops + Ops{"b 3e", "wait 50", "b 3c", "b 3e", "read c"};
const Ops lock_bit2_ops = reset_ops + Ops{"b 0e", "wait 50", "b 0c", "b 0e", "read c"};

// Each row starts with the read-code word recorded, so control_after tells an operation that
// records a new word from one that leaves 0x72 in place.
TEST_F(DriverTest, OperationsMakeTheirExactSequences) {
  struct Row {
    const char* name;
    std::function<void(Driver&)> run;
    Ops expected;
    std::uint8_t control_after;
  };
  const Row rows[] = {
      {"reset_chip", [](Driver& d) { d.reset_chip(); }, reset_ops, 0x42},
      {"init_programmer", [](Driver& d) { d.init_programmer(); }, Ops{"o 99"} + reset_ops, 0x42},
      // A plain port-B write: the word last established stays recorded.
      {"release_chip", [](Driver& d) { d.release_chip(); }, {"b 80"}, 0x72},
      {"read_signature", [](Driver& d) { d.read_signature(); },
       reset_ops + Ops{"b 42", "read a", "b 43", "wait 1", "b 42", "wait 2", "read a"}, 0x42},
      {"chip_erase", [](Driver& d) { d.chip_erase(); },
       reset_ops + Ops{"b 06", "b 04", "wait 100", "b 42"}, 0x42},
      {"program_lock_bit(1)", [](Driver& d) { d.program_lock_bit(1); }, lock_bit1_ops, 0x3E},
      {"program_lock_bit(2)", [](Driver& d) { d.program_lock_bit(2); }, lock_bit2_ops, 0x0E},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // This writes to port B too, so the log is cleared after it and before the operation under
    // test.
    driver.set_control(CTRL_READ_CODE);
    forget();
    r.run(driver);
    EXPECT_EQ(bus(), r.expected);
    EXPECT_EQ(driver.current_control(), r.control_after);
  }
}

TEST_F(DriverTest, ReadSignatureReturnsTheBytesAtZeroAndOne) {
  int reads = 0;
  // The first port-A read gives 0x1E and later ones 0x21, so swapped bytes or a read too many
  // before them would show. Port C answers 1, which is ready.
  io.chip = [&reads](char r) -> std::uint8_t { return r == 'a' ? (reads++ == 0 ? 0x1E : 0x21) : 1; };
  const Signature s = driver.read_signature();
  EXPECT_EQ(s.byte0, 0x1E);
  EXPECT_EQ(s.byte1, 0x21);
}

// The argument is checked before the reset sequence: a wrong number costs the chip no access and
// no wait. The empty log also shows that setting up the fixture touches no port.
TEST_F(DriverTest, ProgramLockBitRefusesANumberOtherThanOneOrTwo) {
  for (int bit : {0, 3, -1}) EXPECT_THROW(driver.program_lock_bit(bit), std::invalid_argument);
  EXPECT_TRUE(log.events.empty());
}

// The three bytes are a programmed one, an erased one and a zero, so a pulse is seen on both sides
// of a skipped byte. The counter gets its tick for the skipped byte as well, or 0x00 would land at
// address 1 instead of 2.
TEST_F(DriverTest, WriteDataSkipsErasedBytesAndRewritesPortB) {
  image.byte_count = 3;
  image.data[0] = 0x12;
  image.data[1] = 0xFF;
  image.data[2] = 0x00;
  image.data[3] = 0x34;  // beyond the device: never touched
  // Decoding the log inside the hook gives the operation that had just finished when the hook ran,
  // which the complete list afterwards cannot tell.
  std::vector<std::string> last_op_at_hook;
  driver.write_data(image.bytes(), [&](int index) {
    progress.push_back(index);
    last_op_at_hook.push_back(bus().back());
  });
  // The tick is the programming word 3a plus 1 and back: the raised word is held for 1 ms and the
  // return has no wait of its own.
  const Ops tick = {"b 3b", "wait 1", "b 3a"};
  const Ops pulse = {"b 38", "wait 1", "b 3a", "read c"};
  const Ops expected = Ops{"o 89", "a ff", "b fa", "wait 50", "b 3a", "wait 50"} +
                       Ops{"a 12"} + pulse + tick +  // 0x12
                       tick +                        // 0xFF: no pulse, no wait
                       Ops{"a 00"} + pulse + tick +  // 0x00
                       // The mode word clears port B's latch: the resting word again.
                       Ops{"b 42", "o 99", "b 42"};
  EXPECT_EQ(bus(), expected);
  EXPECT_EQ(progress, (std::vector<int>{0, 1, 2}));
  // The hook comes after the byte's ready wait and before its clock pulse.
  EXPECT_EQ(last_op_at_hook, (Ops{"read c", "b 3a", "read c"}));
  EXPECT_EQ(driver.current_control(), CTRL_READ_SIGNATURE);
}

// Erased bytes need neither pulse nor ready poll, but the counter must still step 1024 times to
// stay level with the image index, and the hook still reports each index.
TEST_F(DriverTest, WriteDataOfAnErasedImageOnlyClocksTheCounter) {
  image.byte_count = 1024;
  std::fill(image.data.begin(), image.data.end(), 0xFF);
  driver.write_data(image.bytes(), recorder());
  const Ops ops = bus();
  EXPECT_EQ(count(ops, "b 38"), 0);
  EXPECT_EQ(count(ops, "read c"), 0);
  EXPECT_EQ(count(ops, "b 3b"), 1024);
  EXPECT_EQ(progress, indices(1024));
}

// Every loop covers exactly the device's bytes: one hook call and one XTAL1 pulse
// (a port-B write of the current word + 1) per byte.
TEST_F(DriverTest, LoopsOnA1024ByteDeviceHandleEachByteOnce) {
  struct Row {
    const char* name;
    std::function<void(Driver&, test_support::CodeImage&, const ProgressHook&)> run;
    const char* clock_word;
    const char* per_byte_access;
  };
  // The clock word is the mode's resting word plus 1: 3a gives 3b while writing and 72 gives 73
  // while reading. That is why the rows differ in it.
  const Row rows[] = {
      {"write_data", [](Driver& d, test_support::CodeImage& i, const ProgressHook& h) { d.write_data(i.bytes(), h); }, "b 3b", "b 38"},
      {"verify", [](Driver& d, test_support::CodeImage& i, const ProgressHook& h) { d.verify(i.bytes(), h); }, "b 73", "read a"},
      {"blank_check", [](Driver& d, test_support::CodeImage& i, const ProgressHook& h) { d.blank_check(i.size(), h); }, "b 73", "read a"},
      {"read_data", [](Driver& d, test_support::CodeImage& i, const ProgressHook& h) { i.take(d.read_data(i.size(), h)); }, "b 73", "read a"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    image.byte_count = 1024;
    // Filled again for each row because read_data puts the chip's 0xFF bytes into the image. 0x5A
    // is not erased, so write_data must pulse every byte; for verify every byte differs from the
    // chip, which must not end the loop early.
    std::fill(image.data.begin(), image.data.end(), 0x5A);
    forget();
    progress.clear();
    r.run(driver, image, recorder());
    const Ops ops = bus();
    EXPECT_EQ(progress, indices(1024));
    EXPECT_EQ(count(ops, r.clock_word), 1024);
    EXPECT_EQ(count(ops, r.per_byte_access), 1024);
  }
}

// One byte shows the whole frame: reset, read-code word, read, tick. The last byte is clocked too,
// and a null hook is accepted.
TEST_F(DriverTest, ReadLoopsStartFromResetInReadCodeMode) {
  image.byte_count = 1;
  driver.verify(image.bytes(), nullptr);
  EXPECT_EQ(bus(), (reset_ops + Ops{"b 72", "read a", "b 73", "wait 1", "b 72"}));
  EXPECT_EQ(driver.current_control(), CTRL_READ_CODE);
}

TEST_F(DriverTest, VerifyAndBlankCheckCountTheDifferingBytes) {
  image.byte_count = 1024;
  std::fill(image.data.begin(), image.data.end(), 0xFF);
  // The first two, a middle one and the last two addresses catch a loop that starts late, stops
  // early or slips by one. The zero at 1024 would make the count 6 if the loop ran one too far.
  for (std::size_t at : {0u, 1u, 511u, 1022u, 1023u}) image.data[at] = 0x00;
  image.data[1024] = 0x00;  // beyond the device
  // An erased chip.
  EXPECT_EQ(driver.verify(image.bytes(), nullptr), 5);
  EXPECT_EQ(driver.blank_check(image.size(), nullptr), 0);

  int address = 0;
  // The chip function counts port-A reads to know the address, so it relies on one such read for
  // each byte. The modulo starts a second pass at address 0 again.
  io.chip = [&address](char r) -> std::uint8_t {
    if (r != 'a') return 1;
    const int a = address++ % 1024;
    return a == 7 || a == 8 || a == 1023 ? 0x7F : 0xFF;
  };
  EXPECT_EQ(driver.blank_check(image.size(), nullptr), 3);
  address = 0;
  // Image bytes 0, 1, 511, 1022 and chip bytes 7, 8 differ; at 1023 both do, once.
  EXPECT_EQ(driver.verify(image.bytes(), nullptr), 7);
}

TEST_F(DriverTest, ReadDataFillsExactlyTheDeviceBytes) {
  image.byte_count = 1024;
  // A marker just past the device: it must survive both the read and the copy into the image.
  image.data[1024] = 0x99;
  int address = 0;
  io.chip = [&address](char r) -> std::uint8_t {
    // Neighbouring addresses get different values, so a byte stored one place off fails. Address
    // 37 gives 259, which is 0x03 in a byte.
    return r == 'a' ? static_cast<std::uint8_t>(address++ * 7) : 1;
  };
  image.take(driver.read_data(image.size(), recorder()));
  for (std::size_t i = 0; i < 1024; ++i)
    ASSERT_EQ(image.data[i], static_cast<std::uint8_t>(i * 7)) << i;
  EXPECT_EQ(image.data[1024], 0x99);
}

}  // namespace
}  // namespace velnor::driver::testing
