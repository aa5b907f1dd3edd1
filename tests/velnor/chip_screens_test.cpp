// The chip screens on the screen model against the simulated board (virtual clock): the windows,
// the texts, the guards, the closing prompts and what each screen does to the chip.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/forwarding_board.h"
#include "tests/velnor/velnor_fixture.h"

namespace velnor::app::testing {
namespace {

using console::Screen;
using Lines = std::vector<std::string>;

// Tests queue their keys first, then run() plays them, and keys.shots holds the screen at each key
// wait, so a screen is found by counting waits. Shots 0 and 1 belong to start-up and 2 is the
// menu's first; each move of the bar takes one wait and Enter another. BLANK CHECK, five moves
// down, has its closing prompt at 2 + 5 + 1 = 8, PROGRAM CHIP at 9, and VERIFY chosen after it at
// 9 + 1 + 1 + 1 = 12.
class ChipScreens : public VelnorFixture {
 protected:
  // Start-up, then `entry` chosen from the first menu; the screen at the action's first
  // key wait.
  const Screen& first_action(std::string_view entry, const std::string& answers = "x") {
    // The reference returned points into keys.shots, so it holds only until the shots are cleared
    // or another run adds to them. For an entry that asks questions, the screen is the one at its
    // closing prompt.
    started().choose(entry).type(answers);
    run();
    // The last wait is the menu's, after the closing prompt's.
    return keys.shots.at(keys.shots.size() - 2);
  }
  // One more entry chosen from the menu, with its answers.
  void then(std::string_view entry, const std::string& answers = "x") {
    keys.choose(entry).type(answers);
  }
};

TEST_F(ChipScreens, TheWindowsTheirFramesAndHeadings) {
  struct Case {
    std::string_view entry;
    const char* heading;
  };
  // These six share one window and differ in the heading; READ SIGNATURE has a window of its own,
  // checked after the loop.
  const Case cases[] = {{"CHIP ERASE", "Erase code data and lock bits"},
                        {"BLANK CHECK", "Checking if chip is erased"},
                        {"PROGRAM CHIP", "Programming code data"},
                        {"VERIFY", "Verifing chip data with memory"},
                        {"WRITE LOCK BITS", "Programming lock bits"},
                        {"READ CHIP", "Reading chip data into memory"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.heading);
    velnor.reset();
    keys.shots.clear();
    // WRITE LOCK BITS asks about two bits before its closing prompt, so it takes an n for each and
    // then the x.
    const Screen& s = first_action(c.entry, c.entry == "WRITE LOCK BITS" ? "nnx" : "x");
    const unsigned att2 = ui::colour_palette.att2, att8 = ui::colour_palette.att8;
    // Style 1 at 30, 12, 80, 25 with the heading from column 32, highlighted.
    EXPECT_EQ(s.cell(29, 11).ch, 0xDC);
    // cell() counts from 0 where the window's corners count from 1: 30, 12 is cell(29, 11), and
    // 80, 25 lies at column 79, row 24.
    EXPECT_EQ(s.cell(29, 11).attr, att2);
    EXPECT_EQ(s.cell(29, 12).ch, 0xDD);
    EXPECT_EQ(s.cell(79, 12).ch, 0xDE);
    EXPECT_EQ(s.cell(29, 24).ch, 0xDF);
    EXPECT_EQ(row(s, 11, 32, 79).rfind(c.heading, 0), 0u) << row(s, 11);
    // The heading in att8 made bright, the interior cleared in att8 after lowvideo.
    EXPECT_EQ(s.cell(32, 11).attr, att8 | 0x08);
    EXPECT_EQ(s.cell(30, 23).attr, att8 & ~0x08u);
    EXPECT_EQ(s.cell(78, 12).attr, att8 & ~0x08u);
  }
  velnor.reset();
  keys.shots.clear();
  const Screen& s = first_action("READ SIGNATURE");
  EXPECT_EQ(s.cell(4, 2).ch, 0xD5);
  EXPECT_EQ(s.cell(69, 14).ch, 0xBE);
  EXPECT_EQ(row(s, 2, 7, 69).rfind("Read signature bytes", 0), 0u) << row(s, 2);
  EXPECT_EQ(s.cell(5, 3).attr, ui::colour_palette.att2 & ~0x08u);
}

TEST_F(ChipScreens, ReadSignatureKnowsEachChipAndSetsTheDevice) {
  struct Case {
    const char* chip;
    const char* bytes;
    const char* device;
    int size;
  };
  // The program starts with the 2051, so the first and last cases change the device, while the
  // middle one finds it already set and still gets the message.
  const Case cases[] = {{"1051", "  1Eh  11h", "1051", 1024},
                        {"2051", "  1Eh  21h", "2051", 2048},  // the same device again
                        {"4051", "  1Eh  41h", "4051", 4096}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chip);
    velnor.reset();
    keys.shots.clear();
    use_sim(std::string("chip=") + c.chip);
    const Screen& s = first_action("READ SIGNATURE");
    EXPECT_EQ(signature_window(s),
              (Lines{"", std::string("The device signature is") + c.bytes,
                     std::string("Device changed to ") + c.device + ".",
                     "Press any key to return"}));
    EXPECT_EQ(settings(*velnor).device->name, c.device);
    EXPECT_EQ(settings(*velnor).device->size, c.size);
    EXPECT_EQ(settings(*velnor).loaded, 0);
    // The settings panel shows it at once.
    EXPECT_EQ(row(screen, 9, 34, 78), std::string("The current device ") + c.device);
  }
}

// The simulated board, but every read of the data register gives the two bytes in turn.
class SignatureBoard final : public test_support::ForwardingBoard {
 public:
  SignatureBoard(std::unique_ptr<platform::Board> inner, std::uint8_t first, std::uint8_t second)
      : ForwardingBoard(std::move(inner)), bytes_{first, second} {}
  // The port is ignored and each read steps the turn: reads 0, 2, 4 give the first byte, reads 1,
  // 3, 5 the second. The pair comes out in order as long as an even number of reads went before.
  std::uint8_t inb(std::uint16_t) override { return bytes_[reads_++ % 2]; }

 private:
  std::uint8_t bytes_[2];
  unsigned reads_ = 0;
};

TEST_F(ChipScreens, ReadSignatureLeavesTheDeviceForAnyOtherPair) {
  struct Case {
    std::uint8_t first, second;
    const char* bytes;
  };
  // The pairs miss in different ways: a known first byte with an unknown second, the first byte
  // twice, a known second byte after a wrong first, and 0xFF twice. The text has no leading zeros,
  // hence 0h.
  const Case cases[] = {{0x1E, 0x51, "  1Eh  51h"}, {0x1E, 0x1E, "  1Eh  1Eh"},
                        {0x00, 0x21, "  0h  21h"}, {0xFF, 0xFF, "  FFh  FFh"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    velnor.reset();
    keys.shots.clear();
    // c is copied into the factory, because the fixture's make_board outlives cases[], a local of
    // this test.
    make_board = [this, c] {
      return std::make_unique<SignatureBoard>(traced_sim(), c.first, c.second);
    };
    Velnor& v = program();
    // Set to the 1051 instead of the 2051 of start-up, so that falling back to the default would
    // show as a change.
    settings(v).device = &driver::device_table[0];
    const Screen& s = first_action("READ SIGNATURE");
    EXPECT_EQ(signature_window(s),
              (Lines{"", std::string("The device signature is") + c.bytes, "Unrecognized device.",
                     "Press any key to return"}));
    EXPECT_EQ(settings(v).device->name, "1051");
    EXPECT_EQ(settings(v).device->size, 1024);
  }
}

TEST_F(ChipScreens, AnEmptySocketIsUnrecognised) {
  use_sim("chip=none");
  const Screen& s = first_action("READ SIGNATURE");
  EXPECT_EQ(signature_window(s).at(2), "Unrecognized device.");
  EXPECT_EQ(settings(*velnor).device->name, "2051");
}

TEST_F(ChipScreens, EraseWritesItsLinesAndErases) {
  keys.at_wait = [&] {
    // At the third shot start-up is over and the menu has taken no key yet, so the chip is changed
    // before CHIP ERASE runs.
    if (keys.shots.size() == 3) {  // at the menu: a programmed, locked chip
      sim->chip().contents().code.assign(2048, 0x00);
      sim->chip().contents().lock_bit1 = true;
    }
  };
  const Screen& s = first_action("CHIP ERASE");
  EXPECT_EQ(wide_window(s), (Lines{"", "", "Erasing", "", "", "Press any key to return"}));
  EXPECT_EQ(sim->chip().contents().code, std::vector<std::uint8_t>(2048, 0xFF));
  EXPECT_FALSE(sim->chip().contents().lock_bit1);
  EXPECT_EQ(words_left_by_keys().back(), 0x42u);
}

TEST_F(ChipScreens, BlankCheckCountsAndEndsAtTheLastAddress) {
  struct Case {
    const char* chip;
    int size;
    const char* last;
  };
  const Case cases[] = {{"1051", 1024, "1023"}, {"2051", 2048, "2047"}, {"4051", 4096, "4095"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chip);
    velnor.reset();
    keys.shots.clear();
    use_sim(std::string("chip=") + c.chip);
    Velnor& v = program();
    // No signature is read here, so the test itself sets the device to suit the chip; a case's
    // size must be one in device_table. The last address shown is the size less one: 1024 gives
    // 1023.
    settings(v).device = &*std::find_if(driver::device_table.begin(), driver::device_table.end(),
                              [&](const driver::Device& d) { return d.size == c.size; });
    const Screen& s = first_action("BLANK CHECK");
    EXPECT_EQ(wide_window(s), (Lines{c.last, "The chip is blank.", "", "Press any key to return."}));
  }
  // Three bytes programmed: counted.
  velnor.reset();
  keys.shots.clear();
  use_sim("chip=2051");
  Velnor& v = program();
  (void)v;
  started().choose("BLANK CHECK").type("x");
  keys.at_wait = [&] {
    if (keys.shots.size() == 3) {
      // The first address, one inside and the last: a count that missed either end would come to
      // less than 3.
      for (const std::size_t at : {0u, 7u, 2047u}) sim->chip().contents().code[at] = 0x12;
    }
  };
  run();
  EXPECT_EQ(wide_window(keys.shots.at(8)),
            (Lines{"2047", "There are 3 locations not erased.", "", "Press any key to return."}));
}

TEST_F(ChipScreens, ProgramAndVerifyNeedAFileBeforeTheBoard) {
  started().choose("PROGRAM CHIP").type("x").choose("VERIFY").type("x");
  // accesses_after is overwritten at each wait, so it ends as the count at the last one. When it
  // equals the count at the first menu wait, neither screen touched the bus before refusing.
  int accesses_at_menu = -1, accesses_after = -1;
  keys.at_wait = [&] {
    if (keys.shots.size() == 3) accesses_at_menu = bus_accesses(trace.str());
    accesses_after = bus_accesses(trace.str());
  };
  run();
  EXPECT_EQ(wide_window(keys.shots.at(9)),
            (Lines{"", "There is no data in memory to program", "into the chip.",
                   "Go back and load a BIN file into memory.", "", "Press any key to return."}));
  EXPECT_EQ(wide_window(keys.shots.at(12)),
            (Lines{"", "There is no data in memory to verify", "the chip with.",
                   "Go back and load a BIN file into memory.", "", "Press any key to return."}));
  EXPECT_EQ(accesses_after, accesses_at_menu);
}

// READ CHIP fills the image but leaves loaded at 0 and presentfile at NOTHING; bytes in the image
// alone do not let the other two screens go ahead.
TEST_F(ChipScreens, AfterReadChipProgramAndVerifyStillNeedAFile) {
  started().choose("READ CHIP").type("x");
  then("PROGRAM CHIP");
  then("VERIFY");
  keys.at_wait = [&] {
    // One byte is set on an otherwise blank chip, so that image bytes 5 and 6 tell a real copy
    // from a buffer of one value.
    if (keys.shots.size() == 3) sim->chip().contents().code[5] = 0x5A;
  };
  run();
  Velnor& v = *velnor;
  EXPECT_EQ(wide_window(keys.shots.at(12)),
            (Lines{"2047", "", "The code data contents of the chip has", "transferred to memory.",
                   "Press any key to return."}));
  EXPECT_EQ(settings(v).image.at(5), 0x5A);
  EXPECT_EQ(settings(v).image.at(6), 0xFF);
  EXPECT_EQ(settings(v).loaded, 0);
  EXPECT_EQ(settings(v).presentfile, "NOTHING");
  // Counted from READ CHIP's prompt at 12: one wait for that prompt, three moves up to PROGRAM
  // CHIP and the Enter make 17. VERIFY is one move further down, so its prompt is 17 + 1 + 1 + 1 =
  // 20.
  const std::size_t program_wait = 12 + 1 + 3 + 1;
  EXPECT_EQ(wide_window(keys.shots.at(program_wait)).at(1), "There is no data in memory to program");
  const std::size_t verify_wait = program_wait + 1 + 1 + 1;
  const Lines verify = wide_window(keys.shots.at(verify_wait));
  EXPECT_EQ(verify.at(1), "There is no data in memory to verify");
  EXPECT_EQ(verify.size(), 6u);  // no result line
}

TEST_F(ChipScreens, ProgramThenVerifyWithTheCounter) {
  Velnor& v = program();
  load(3);
  started().choose("PROGRAM CHIP").type("x").choose("VERIFY").type("x");
  run();
  EXPECT_EQ(wide_window(keys.shots.at(9)),
            (Lines{"", "", "Programming", "2047", "", "Press any key to return."}));
  EXPECT_EQ(wide_window(keys.shots.at(12)),
            (Lines{"2047", "All locations verify OK.", "", "Press any key to return."}));
  EXPECT_TRUE(std::equal(settings(v).device_bytes().begin(), settings(v).device_bytes().end(),
                         sim->chip().contents().code.begin()));
  EXPECT_TRUE(sim->faults().empty());
}

TEST_F(ChipScreens, VerifyCountsWhatADeadProgrammingVoltageLeft) {
  use_sim("chip=2051,fault=noprog");
  program();
  load(5);
  started().choose("PROGRAM CHIP").type("x").choose("VERIFY").type("x");
  run();
  // The chip stays erased, so an image byte of 0xFF matches all the same and only the others
  // count: 0x12, 0xFF, 0x34 would give 2. The expected number comes from the image, not from the
  // screen.
  EXPECT_EQ(wide_window(keys.shots.at(12)).at(1),
            "There are " + std::to_string(std::count_if(settings(*velnor).device_bytes().begin(),
                                                     settings(*velnor).device_bytes().end(),
                                                     [](std::uint8_t b) { return b != 0xFF; })) +
                " locations that do not verify.");
}

TEST_F(ChipScreens, LockBitsNoTwiceProgramNothingAndRestAt42) {
  const Screen& s = first_action("WRITE LOCK BITS", "nnx");
  // Fourteen rows of text in a window of twelve: the first two scrolled away.
  EXPECT_EQ(wide_window(s), (Lines{"Programming lock bit 1",
                                   "Warning once this bit is programmed no",
                                   "further programming of the device is possible!!",
                                   "Do you wish to program the bit Y/N?n",
                                   "",
                                   "Programming lock bit 2",
                                   "Warning once this bit is programmed no",
                                   "further programming of the device is possible!!",
                                   "Also the device can not be verified",
                                   "and it will always test as blank!!",
                                   "Do you wish to program the bit Y/N?n",
                                   "Press any key to return."}));
  EXPECT_FALSE(sim->chip().contents().lock_bit1);
  EXPECT_FALSE(sim->chip().contents().lock_bit2);
  // init_programmer's two words, then the set_control(0x42) of the screen alone.
  EXPECT_EQ(words_left_by_keys(), (std::vector<unsigned>{0xBE, 0x42, 0x42}));
}

TEST_F(ChipScreens, LockBitsYesLockTheChipAndBlankCheckSeesBit2) {
  program();
  load(7);
  started().choose("PROGRAM CHIP").type("x");
  // The chip is programmed before this, since a set lock bit stops further programming. One small
  // and one capital letter show that both are taken as yes.
  then("WRITE LOCK BITS", "yYx");
  then("BLANK CHECK");
  run();
  EXPECT_TRUE(sim->chip().contents().lock_bit1);
  EXPECT_TRUE(sim->chip().contents().lock_bit2);
  // From PROGRAM CHIP's prompt at 9: one wait for it, two moves down, then the Enter and the two
  // answers put the closing prompt at 15.
  const Screen& lock = keys.shots.at(9 + 1 + 2 + 3);
  EXPECT_EQ(row(lock, 22, 30, 78), "Do you wish to program the bit Y/N?Y") << lock.dump_text();
  EXPECT_EQ(words_left_by_keys().back(), 0x72u);  // BLANK CHECK's read-code word
  // Lock bit 2: code reads give 0xFF, so the programmed chip tests as blank.
  const Lines blank = wide_window(keys.shots.at(keys.shots.size() - 2));
  EXPECT_EQ(blank.at(1), "The chip is blank.");
  EXPECT_TRUE(sim->faults().empty());
}

TEST_F(ChipScreens, ArrowsSecondCodeAtAClosingPromptMovesTheMenu) {
  started().choose("BLANK CHECK").press(console::scan::DOWN);
  run();
  // The arrow's first code ended BLANK CHECK; its second moved the bar to PROGRAM CHIP.
  const Screen& menu = screen;
  EXPECT_EQ(menu.cell(4, 11).attr, ui::colour_palette.att3);
  EXPECT_EQ(menu.cell(4, 10).attr, ui::colour_palette.att1);
  // Two start-up waits, five moves, the Enter, BLANK CHECK's prompt and the menu after it make
  // ten; the arrow's second code adds no wait of its own.
  EXPECT_EQ(keys.shots.size(), 2u + 5u + 1u + 1u + 1u);
  // Enter now runs PROGRAM CHIP.
  keys.enter().type("x");
  velnor->dispatch(menu_index("PROGRAM CHIP"));
}

// Decision 3: a chip that never becomes ready.
TEST_F(ChipScreens, ANeverReadyChipIsReportedAndTheMenuGoesOn) {
  use_sim("chip=2051,fault=busy");
  program();
  load(9);
  // Programming skips 0xFF, so address 0 is passed over and the chip is first waited for at 1.
  // That is why the counter below shows 0 while the message names 0001H.
  settings(*velnor).image.set(0, 0xFF);  // the first byte to program is at 1
  started().choose("PROGRAM CHIP").type("x");
  then("READ SIGNATURE");  // works afterwards
  run();
  EXPECT_EQ(wide_window(keys.shots.at(9)),
            (Lines{"", "", "Programming", "0", "Programming stopped: the chip did not become",
                   "ready after address 0001H. The chip was left at", "rest.", "",
                   "Press any key to return."}));
  EXPECT_EQ(port_b_words(trace.str()).size() > 0, true);
  EXPECT_EQ(signature_window(keys.shots.at(keys.shots.size() - 2)).at(2),
            "Device changed to 2051.");
}

TEST_F(ChipScreens, ALockBitThatNeverBecomesReadyIsReported) {
  use_sim("chip=2051,fault=busy");
  // One answer is enough: the failure at bit 1 ends the screen before it asks about bit 2, so the
  // x goes to the closing prompt.
  const Screen& s = first_action("WRITE LOCK BITS", "yx");
  const Lines lines = wide_window(s);
  std::string text;
  // The message is broken over several rows, so the rows are joined with a blank and searched as
  // one text. An empty row in between would leave two blanks and break the match.
  for (const std::string& line : lines) text += line + " ";
  EXPECT_NE(text.find("Do you wish to program the bit Y/N?y Programming the lock bits stopped: "
                      "the chip did not become ready after lock bit 1. The chip was left at "
                      "rest. Press any key to return."),
            std::string::npos)
      << text;
  EXPECT_EQ(words_left_by_keys().back(), 0x42u);  // at rest
}

}  // namespace
}  // namespace velnor::app::testing
