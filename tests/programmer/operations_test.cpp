// The chip operations and their order rules on the simulated chip.
#include <string>
#include <vector>

#include "tests/programmer/programmer_fixture.h"

namespace velnor::programmer::testing {
namespace {

const std::vector<std::uint8_t> image(2048, 0x5A);

TEST_F(OnSimulatedChip, ASessionAsksForThePowerThenProgramsVerifiesAndReadsTheChipsBytes) {
  start();
  EXPECT_EQ(answers.prompts, (std::vector{PowerPrompt::insert, PowerPrompt::power_on}));
  Operations chip = operations();
  chip.erase();
  EXPECT_EQ(chip.blank_check(2048, {}).count, 0);
  std::vector<std::uint8_t> bytes = image;
  bytes[7] = 0xFF;  // stays erased
  EXPECT_EQ(chip.program(bytes, {}), 2047);
  EXPECT_EQ(chip.verify(bytes, {}).count, 0);
  EXPECT_EQ(chip.read(2048, {}), bytes);
  const Differences blank = chip.blank_check(2048, {});
  EXPECT_EQ(blank.count, 2047);
  ASSERT_EQ(blank.first.size(), first_few);
  EXPECT_EQ(blank.first[0].address, 0);
  EXPECT_EQ(blank.first[7].address, 8);
}

TEST_F(OnSimulatedChip, VerifyListsTheDifferingLocationsAndTellsAChipNotErased) {
  start();
  Operations chip = operations();
  chip.program(std::vector<std::uint8_t>(2048, 0x0F), {});
  Differences found = chip.verify(std::vector<std::uint8_t>(2048, 0xF0), {});
  EXPECT_EQ(found.count, 2048);
  EXPECT_FALSE(found.only_zero_for_one);
  found = chip.verify(std::vector<std::uint8_t>(2048, 0x1F), {});
  EXPECT_TRUE(found.only_zero_for_one) << "0F where the file has 1F: bit 4 held at 0";
}

// What the differences tell of a lock the chip cannot be asked about.
TEST(Differences, TellWhatMayBeALocksDoing) {
  struct Case {
    std::vector<std::uint8_t> chip, file;
    bool all_read_erased, did_not_take;
  };
  const Case cases[] = {
      {{0xFF, 0xFF}, {0x01, 0x02}, true, true},    // lock bit 2: every byte reads FF
      {{0x01, 0xFF}, {0x03, 0x02}, false, true},   // FF where the file has 02: did not take
      {{0x01, 0x00}, {0x03, 0x02}, false, false},  // only bits held at 0: not erased
      {{0x01, 0x02}, {0x01, 0x02}, false, false},  // no difference
  };
  for (const Case& c : cases) {
    const Differences found = compare(c.chip, c.file);
    EXPECT_EQ(found.all_read_erased, c.all_read_erased);
    EXPECT_EQ(found.some_did_not_take(), c.did_not_take);
  }
  EXPECT_TRUE(every_byte_erased(std::vector<std::uint8_t>(4, 0xFF)));
  EXPECT_FALSE(every_byte_erased(std::vector<std::uint8_t>{0xFF, 0xFE}));
}

// Each bit is asked for just before it would be programmed, so that a front end's
// question for bit 2 follows bit 1's programming.
TEST_F(OnSimulatedChip, LockBitsAreAskedInTurnAndOnlyTheChosenAreWritten) {
  struct Case {
    const char* name;
    bool bit1, bit2;
    std::vector<int> written;
  };
  for (const Case& c : {Case{"both", true, true, {1, 2}}, Case{"only 2", false, true, {2}},
                        Case{"neither", false, false, {}}}) {
    SCOPED_TRACE(c.name);
    start();
    operations().erase();  // the lock bits of the case before
    std::vector<int> asked, written;
    operations().write_lock_bits(
        [&](int bit) {
          asked.push_back(bit);
          EXPECT_EQ(chip().contents().lock_bit1, bit == 2 && c.bit1) << "bit 1 before bit 2";
          return bit == 1 ? c.bit1 : c.bit2;
        },
        written);
    EXPECT_EQ(asked, (std::vector{1, 2}));
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(chip().contents().lock_bit1, c.bit1);
    EXPECT_EQ(chip().contents().lock_bit2, c.bit2);
    session->end();
    session.reset();
    programmer.reset();
  }
}

TEST_F(OnSimulatedChip, NoLockBitFollowsAFailedVerify) {
  start();
  Operations ops = operations();
  const Differences failed = ops.verify(image, {});  // an erased chip
  ASSERT_GT(failed.count, 0);
  bool asked = false;
  std::vector<int> written;
  EXPECT_THROW(ops.write_lock_bits(
                   [&](int) {
                     asked = true;
                     return true;
                   },
                   written, &failed),
               NotVerified);
  EXPECT_FALSE(asked);
  EXPECT_TRUE(written.empty());
  EXPECT_FALSE(chip().contents().lock_bit1);
  EXPECT_FALSE(chip().contents().lock_bit2);
  const Differences passed;
  ops.write_lock_bits([](int) { return true; }, written, &passed);
  EXPECT_EQ(written, (std::vector{1, 2}));
}

TEST_F(OnSimulatedChip, ALockBitTheChipNeverTakesStopsBeforeTheNext) {
  start("chip=2051,fault=busy");
  std::vector<int> written;
  EXPECT_THROW(operations().write_lock_bits([](int) { return true; }, written),
               driver::NotReadyError);
  EXPECT_TRUE(written.empty());
  EXPECT_FALSE(chip().contents().lock_bit2);
}

TEST(DeviceRule, TheChipInTheSocketDecidesUnlessTheUserNamesOneAndInsists) {
  const driver::Device& c2051 = driver::device_table[1];
  const driver::Device& c4051 = driver::device_table[2];
  const driver::Signature is_2051{0x1E, 0x21};
  const driver::Signature unknown{0x1E, 0x99};
  struct Case {
    const char* name;
    driver::Signature signature;
    const driver::Device* named;
    bool force;
    const driver::Device* gives;  // null: refused
    std::string said;             // the refusal's text, or the warning
  };
  const Case cases[] = {
      {"found", is_2051, nullptr, false, &c2051, ""},
      {"named and found", is_2051, &c2051, false, &c2051, ""},
      {"unknown", unknown, nullptr, false, nullptr,
       "unknown signature 1E 99: not an AT89C1051, AT89C2051 or AT89C4051; stopped before any "
       "erase or program (--device and --force together go on regardless)"},
      {"unknown and forced without a device", unknown, nullptr, true, nullptr,
       "unknown signature 1E 99: not an AT89C1051, AT89C2051 or AT89C4051; stopped before any "
       "erase or program (--device and --force together go on regardless)"},
      {"another chip", is_2051, &c4051, false, nullptr,
       "the chip is an AT89C2051, not the AT89C4051 --device names; stopped before any erase "
       "or program (--force goes on as the AT89C4051)"},
      {"another chip, forced", is_2051, &c4051, true, &c4051,
       "Warning: the chip is an AT89C2051, not the AT89C4051 --device names; going on as the "
       "AT89C4051 (--force)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string warning;
    if (c.gives == nullptr) {
      try {
        check_device(c.signature, c.named, c.force, warning);
        ADD_FAILURE() << "not refused";
      } catch (const ChipFailed& refused) {
        EXPECT_EQ(refused.what(), c.said);
      }
    } else {
      EXPECT_EQ(&check_device(c.signature, c.named, c.force, warning), c.gives);
      EXPECT_EQ(warning, c.said);
    }
  }
}

}  // namespace
}  // namespace velnor::programmer::testing
