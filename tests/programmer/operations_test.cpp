// The chip operations and their order rules on the simulated chip.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/programmer/programmer_fixture.h"

namespace velnor::programmer::testing {
namespace {

// 2048 bytes is the code size of an AT89C2051. None of them is FF, so against an erased chip each
// byte differs.
const std::vector<std::uint8_t> image(2048, 0x5A);

// Runs the operations in the order of a whole job. Byte 7 stays FF, so program counts 2047 bytes
// rather than 2048, and the later blank check finds the same 2047.
TEST_F(OnSimulatedChip, PowerPromptsThenProgramVerifyAndRead) {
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
  // Address 7 is blank and left out, so entries 0 to 6 are addresses 0 to 6 and entry 7 is address
  // 8. This needs first_few to be at least 8.
  EXPECT_EQ(blank.first[7].address, 8);
}

TEST_F(OnSimulatedChip, VerifyListsDifferencesAndTellsNotErased) {
  start();
  Operations chip = operations();
  chip.program(std::vector<std::uint8_t>(2048, 0x0F), {});
  Differences found = chip.verify(std::vector<std::uint8_t>(2048, 0xF0), {});
  EXPECT_EQ(found.count, 2048);
  // 0F has ones in bits 0 to 3 where F0 has zeros. A missing erase cannot explain that, since
  // programming turns ones into zeros and not back.
  EXPECT_FALSE(found.only_zero_for_one);
  found = chip.verify(std::vector<std::uint8_t>(2048, 0x1F), {});
  EXPECT_TRUE(found.only_zero_for_one) << "0F where the file has 1F: bit 4 held at 0";
}

// A repair bench's four usual faults, each as the chip holds it, against the one file:
// what verify keeps, the runs it finds and the cause it names.
TEST_F(OnSimulatedChip, VerifyTellsTheUsualFaultsApartWithRuns) {
  std::vector<std::uint8_t> file(2048, 0xFF);
  // The remainder runs from 0 to FE, so each of the 512 bytes from 100 to 2FF differs from an
  // erased one, and the expected counts 256 and 512 depend on that. The rest of the file is FF and
  // matches an erased or locked chip.
  for (std::size_t a = 0x100; a < 0x300; ++a) file[a] = static_cast<std::uint8_t>((a * 7 + 1) % 0xFF);  // no FF
  file[0x100] = 0x5A;
  struct Case {
    const char* name;
    std::function<void(sim::ChipContents&)> make;  // from the file, programmed
    // -1 skips the checks of count and runs for that case; the cause is still compared.
    int count;
    std::vector<DifferingRun> runs;  // chip: the byte the whole run reads, if one
    Cause cause;
  };
  const auto runs_equal = [](const std::vector<DifferingRun>& a,
                             const std::vector<DifferingRun>& b) {
    // With both ends given, std::equal also compares the lengths, so a missing or extra run fails
    // instead of being read past the end.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
      return x.first == y.first && x.last == y.last && x.chip == y.chip;
    });
  };
  const Case cases[] = {
      {"not erased: old 00s beneath", [](sim::ChipContents& c) {
         // Clearing the upper four bits acts like programming over old data: 201 should hold 16
         // and reads 06. Address 200 should hold 0F and still does, so 15 of the 16 bytes differ.
         for (std::size_t a = 0x200; a < 0x210; ++a) c.code[a] &= 0x0F;
       }, -1, {}, Cause::not_erased},
      {"stuck bits: one bit here and there", [](sim::ChipContents& c) {
         c.code[0x100] |= 0x20;  // 5A reads 7A: bit 5 stuck at 1
         // 8B becomes 8A here and 92 becomes 12 on the next line, one bit each. The addresses
         // adjoin and so form one run, but they read different bytes, so the run has no common
         // chip value.
         c.code[0x180] ^= 0x01;
         c.code[0x181] ^= 0x80;
       }, 3, {{0x100, 0x100, 0x7A}, {0x180, 0x181, std::nullopt}}, Cause::single_bits},
      {"not programmed: the upper half erased", [](sim::ChipContents& c) {
         // The file is FF from 300 on, so the differences end at 2FF although the chip is blank to
         // its last byte.
         std::fill(c.code.begin() + 0x200, c.code.end(), 0xFF);
       }, 256, {{0x200, 0x2FF, 0xFF}}, Cause::not_programmed},
      {"locked: lock bit 2 reads FF", [](sim::ChipContents& c) { c.lock_bit2 = true; }, 512,
       {{0x100, 0x2FF, 0xFF}}, Cause::not_programmed},
      {"mixed", [](sim::ChipContents& c) { c.code[0x105] = 0x00; c.code[0x106] ^= 0xFF; }, 2,
       {{0x105, 0x106, std::nullopt}}, Cause::mixed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    Operations chip = operations();
    chip.erase();
    chip.program(file, {});
    // The fault goes straight into the simulated memory, after programming and before any verify.
    // this-> is needed because the local chip hides the fixture's method of that name.
    c.make(this->chip().contents());
    const Differences all = chip.verify(file, {0, 2048}, every_difference, {});
    EXPECT_EQ(all.cause(), c.cause);
    EXPECT_EQ(all.first.size(), static_cast<std::size_t>(all.count));
    if (c.count >= 0) {
      EXPECT_EQ(all.count, c.count);
      EXPECT_TRUE(runs_equal(all.runs, c.runs));
    }
    // A cap keeps fewer to list, but counts, runs and the cause are the whole chip's.
    const Differences capped = chip.verify(file, {0, 2048}, 2, {});
    EXPECT_EQ(capped.count, all.count);
    EXPECT_EQ(capped.first.size(), std::min<std::size_t>(2, all.first.size()));
    EXPECT_TRUE(runs_equal(capped.runs, all.runs));
    // A range compares that part alone, at its own addresses.
    const Differences part = chip.verify(file, {0x200, 0x100}, every_difference, {});
    // The range is a start and a length, here 200 to 2FF. The file is passed whole and indexed by
    // chip address, not from the range's start. A case without a fault there gives no differences,
    // and the loop does nothing.
    for (const Difference& d : part.first) {
      EXPECT_GE(d.address, 0x200);
      EXPECT_LT(d.address, 0x300);
      EXPECT_EQ(d.expected, file[d.address]);
    }
    // Each case starts a session of its own, so the old one is ended and released before its
    // programmer.
    session->end();
    session.reset();
    programmer.reset();
  }
}

TEST_F(OnSimulatedChip, ARangeReadKeepsThatPartOfTheChip) {
  start();
  Operations chip = operations();
  std::vector<std::uint8_t> bytes(2048);
  // The remainder keeps FF out, so the last 16 bytes all count as not blank below.
  for (std::size_t a = 0; a < bytes.size(); ++a) bytes[a] = static_cast<std::uint8_t>((a ^ (a >> 8)) % 0xFF);
  chip.program(bytes, {});
  int last = -1;
  // Start 123 and length 45 end before 168, so 69 bytes come back. The callback gets chip
  // addresses, not positions within the part.
  const auto part = chip.read(AddressRange{0x123, 0x45}, [&](int index) { last = index; });
  EXPECT_EQ(part, std::vector<std::uint8_t>(bytes.begin() + 0x123, bytes.begin() + 0x168));
  EXPECT_EQ(last, 0x167) << "the loop runs from 0 to the range's end";
  // 7F0 plus 10 is 800 hex, or 2048, so this range ends exactly with the chip.
  const Differences blank = chip.blank_check(AddressRange{0x7F0, 0x10}, first_few, {});
  EXPECT_EQ(blank.count, 16);
  EXPECT_EQ(blank.first.front().address, 0x7F0);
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
    // The chip's bytes come first. Swapped, the second row would show 02 on the chip where the
    // file has FF, which looks like bits held at 0.
    const Differences found = compare(c.chip, c.file);
    EXPECT_EQ(found.every_chip_ff, c.all_read_erased);
    EXPECT_EQ(found.some_did_not_take(), c.did_not_take);
  }
  EXPECT_TRUE(every_byte_erased(std::vector<std::uint8_t>(4, 0xFF)));
  EXPECT_FALSE(every_byte_erased(std::vector<std::uint8_t>{0xFF, 0xFE}));
}

// Each bit is asked for just before it would be programmed, so that a front end's
// question for bit 2 follows bit 1's programming.
TEST_F(OnSimulatedChip, LockBitsAskedInTurnAndOnlyChosenWritten) {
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
          // While bit 1 is asked nothing is written yet; while bit 2 is asked, bit 1 is set just
          // when it was chosen. Asking for both before programming either would fail here in the
          // case "both".
          EXPECT_EQ(chip().contents().lock_bit1, bit == 2 && c.bit1) << "bit 1 before bit 2";
          return bit == 1 ? c.bit1 : c.bit2;
        },
        written);
    // A no to bit 1 does not end the questions.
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
  // The refusal below proves nothing unless this verify found differences, so a count of 0 ends
  // the test.
  ASSERT_GT(failed.count, 0);
  bool asked = false;
  std::vector<int> written;
  EXPECT_THROW(ops.write_lock_bits(
                   [&](int) {
                     // The refusal has to come before the question, so that nobody is asked about
                     // a lock that will not be written.
                     asked = true;
                     return true;
                   },
                   written, &failed),
               NotVerified);
  EXPECT_FALSE(asked);
  EXPECT_TRUE(written.empty());
  EXPECT_FALSE(chip().contents().lock_bit1);
  EXPECT_FALSE(chip().contents().lock_bit2);
  // A fresh Differences has no differences and so counts as a passed verify. written is still
  // empty after the refusal and ends as exactly 1 and 2.
  const Differences passed;
  ops.write_lock_bits([](int) { return true; }, written, &passed);
  EXPECT_EQ(written, (std::vector{1, 2}));
}

// With this fault bit 1 is not confirmed, and the exception leaves write_lock_bits. A bit enters
// written only once it took, and bit 2 stays untouched although the callback agrees to both.
TEST_F(OnSimulatedChip, ALockBitNotTakenStopsBeforeTheNext) {
  start("chip=2051,fault=busy");
  std::vector<int> written;
  EXPECT_THROW(operations().write_lock_bits([](int) { return true; }, written),
               driver::NotReadyError);
  EXPECT_TRUE(written.empty());
  EXPECT_FALSE(chip().contents().lock_bit2);
}

TEST(DeviceRule, TheChipInTheSocketDecidesUnlessOneIsForced) {
  // The table's order matters: entry 1 must be the AT89C2051 and entry 2 the AT89C4051, or the
  // expected texts no longer fit.
  const driver::Device& c2051 = driver::device_table[1];
  const driver::Device& c4051 = driver::device_table[2];
  const driver::Signature is_2051{0x1E, 0x21};
  const driver::Signature unknown{0x1E, 0x99};
  const driver::Signature empty{0xFF, 0xFF};
  struct Case {
    const char* name;
    driver::Signature signature;
    // Null when no device is named. force alone is then not enough for an unknown chip, as there
    // is no type to go on as.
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
      // No chip to force: the advice is the socket's and the board's.
      {"an empty socket", empty, nullptr, true, nullptr,
       "no chip answers (signature FF FF): the socket is empty, or no board is on the port or "
       "it has no power; stopped before any erase or program"},
      {"an empty socket, named", empty, &c2051, false, nullptr,
       "no chip answers (signature FF FF): the socket is empty, or no board is on the port or "
       "it has no power; stopped before any erase or program"},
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
      // Compares addresses, so check_device must return the table's own entry, not a copy. When
      // forced, that is the named AT89C4051, not the AT89C2051 found; without a mismatch the
      // warning stays empty.
      EXPECT_EQ(&check_device(c.signature, c.named, c.force, warning), c.gives);
      EXPECT_EQ(warning, c.said);
    }
  }
}

}  // namespace
}  // namespace velnor::programmer::testing
