// A tray of chips put in the socket one after the other, and a port with no board.
#include <gtest/gtest.h>

#include "platform/error.h"
#include "sim/state_file.h"
#include "tests/sim/sim_fixture.h"

namespace velnor::sim::testing {
namespace {

// A fixture whose chips are files in one folder. A test fills it with put(), then calls
// start_tray(), then moves from chip to chip with next_chip(). The files must be there before
// start_tray(), since the board takes stock of the folder as it is made.
class Tray : public SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    tray = folder / "tray";
    std::filesystem::create_directory(tray);
  }

  // The chip is erased but for code byte 0, which serves as its mark: with the default 0xFF the
  // chip is fully blank.
  void put(const std::string& name, ChipType type, std::uint8_t first_byte = 0xFF) {
    ChipContents contents = erased_contents(type);
    contents.code[0] = first_byte;
    save_state(tray / name, type, contents);
  }

  // The board on the tray, and the front ends' start.
  void start_tray() {
    // The driver was given the board's clock and port, so it goes before the board does. Both are
    // gone before the new board is made, so if its constructor throws, both pointers stay null and
    // start_tray() can be called again.
    driver.reset();
    board.reset();
    // The folder is given with a trailing slash here, while the messages are checked against paths
    // with a single separator.
    board = std::make_unique<SimBoard>(
        parse_options("clock=virtual,tray=" + tray.string() + "/"), messages);
    image.byte_count = 4096;
    driver = std::make_unique<driver::Driver>(board->clock(), timing);
    driver->set_port(board->port_table().of(platform::Lpt::lpt1));
    driver->attach(&board->open(platform::Lpt::lpt1));
    driver->set_port_mode();
    driver->init_programmer();
  }

  std::uint8_t signature1() { return driver->read_signature().byte1; }

  // The chip taken out, and the next drive of the socket.
  void next_chip() {
    // The release alone does not bring the next chip: it goes in when init_programmer() drives the
    // socket again. Past the last chip the same two calls leave the socket empty.
    driver->release_chip();
    driver->init_programmer();
  }

  std::uint8_t first_byte(const std::string& name) const {
    return static_cast<std::uint8_t>(load_state(tray / name, board->chip().type()).code[0]);
  }

  std::filesystem::path tray;
};

// The chips are taken in the order of their names, and each has a different type, so the
// signature's second byte tells which one is in the socket: 0x21 for the AT89C2051, 0x41 for the
// AT89C4051 and 0x11 for the AT89C1051.
TEST_F(Tray, EachChipGoesInAtTheFirstDriveAfterARelease) {
  put("01", ChipType::at89c2051, 0x12);
  put("02.noprog", ChipType::at89c4051);
  put("03", ChipType::at89c1051);
  start_tray();
  EXPECT_EQ(signature1(), 0x21);
  // The chip in the socket is its file's alone meanwhile.
  EXPECT_THROW(make_sim_board("chip=2051,state=" + (tray / "01").string()), BoardError);
  driver->chip_erase();
  // The mark 0x12 has become 0xFF in the file while the chip is still in the socket, so the erase
  // is saved without waiting for the release.
  EXPECT_EQ(load_state(tray / "01", ChipType::at89c2051).code[0], 0xFF);

  next_chip();
  EXPECT_EQ(signature1(), 0x41);
  // Its fault came with it: programming leaves it erased.
  image.data[0] = 0x00;
  image.byte_count = 1;
  // The .noprog ending of the name carries the fault: the write of 0x00 returns normally, yet code
  // byte 0 stays 0xFF.
  driver->write_data(image.bytes(), {});
  EXPECT_EQ(board->chip().contents().code[0], 0xFF);

  next_chip();
  EXPECT_EQ(signature1(), 0x11);
  next_chip();
  // After the third chip nothing drives the data lines, so both signature bytes read 0xFF. Running
  // out of chips is no fault, as the empty fault list shows below.
  EXPECT_EQ(driver->read_signature().byte0, 0xFF);
  EXPECT_EQ(signature1(), 0xFF);
  driver->release_chip();
  board->finish();
  EXPECT_TRUE(board->faults().empty()) << fault_list();
  const std::string said = messages.str();
  EXPECT_NE(said.find("a tray of 3 chips, chip 1: AT89C2051"), std::string::npos) << said;
  EXPECT_NE(said.find("chip 2 of the tray, AT89C4051, state " + (tray / "02.noprog").string()),
            std::string::npos) << said;
  EXPECT_NE(said.find("the tray is empty"), std::string::npos) << said;
  // The tray's own claim is gone with the board.
  board.reset();
  EXPECT_FALSE(std::filesystem::exists(folder / "tray.lock"));
}

// A chip whose file cannot be written fails the run, and the chips after it still keep
// what they were given in their own files.
TEST_F(Tray, ARefusedFileLeavesTheNextChipsFilesWritten) {
  put("01", ChipType::at89c2051, 0x12);
  put("02", ChipType::at89c2051);
  // Made read-only only after put() has written it, and before the board starts.
  std::filesystem::permissions(tray / "01", std::filesystem::perms::owner_read |
                                                std::filesystem::perms::group_read |
                                                std::filesystem::perms::others_read);
  start_tray();
  // The failed save does not surface here or in the calls after it. It is kept until finish(), so
  // the second chip can still be programmed.
  driver->chip_erase();
  next_chip();
  image.data[0] = 0x34;
  image.byte_count = 1;
  driver->write_data(image.bytes(), {});
  driver->release_chip();
  EXPECT_EQ(load_state(tray / "02", ChipType::at89c2051).code[0], 0x34);
  // The erase reached the simulated chip only; its file still holds the 0x12 from put().
  EXPECT_EQ(load_state(tray / "01", ChipType::at89c2051).code[0], 0x12);
  try {
    board->finish();
    ADD_FAILURE() << "the refused file was not told";
  } catch (const BoardError& refused) {
    EXPECT_NE(std::string(refused.what()).find((tray / "01").string()), std::string::npos)
        << refused.what();
  }
}

TEST_F(Tray, ASecondBoardOnTheTrayIsRefused) {
  put("01", ChipType::at89c2051);
  start_tray();
  // The first board is still alive and holds the tray. The path comes without the trailing slash
  // this time and must still be known as the same folder.
  EXPECT_THROW(make_sim_board("tray=" + tray.string()), BoardError);
}

TEST_F(Tray, RefusedBeforeTheRunWithTheFileAndWhatIsWrong) {
  // Each case changes a fresh, empty tray with prepare, and says is a part of the message the
  // refusal must carry. The lambdas capture nothing, which lets them convert to plain function
  // pointers.
  const struct {
    const char* name;
    void (*prepare)(const std::filesystem::path& tray);
    const char* says;
  } cases[] = {
      {"empty", [](const std::filesystem::path&) {}, "holds no chip"},
      {"missing", [](const std::filesystem::path& t) { std::filesystem::remove(t); },
       "cannot be listed"},
      {"a file of the wrong size",
       [](const std::filesystem::path& t) {
         std::ofstream(t / "02", std::ios::binary) << std::string(100, 'x');
       },
       "holds 02, which is truncated or is not a chip state file"},
      {"a folder",
       [](const std::filesystem::path& t) { std::filesystem::create_directory(t / "05"); },
       "holds 05, which is not a regular file"},
      {"one chip by two names",
       [](const std::filesystem::path& t) {
         save_state(t / "01", ChipType::at89c2051, erased_contents(ChipType::at89c2051));
         // The link's target is relative, so it is resolved from the tray itself and leads to the
         // 01 beside it.
         std::filesystem::create_symlink("01", t / "02");
       },
       "holds 02 and 01, which are one file by two names"},
      {"one chip by a hard link",
       [](const std::filesystem::path& t) {
         save_state(t / "01", ChipType::at89c2051, erased_contents(ChipType::at89c2051));
         std::filesystem::create_hard_link(t / "01", t / "07");
       },
       "holds 07 and 01, which are one file by two names"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from an empty folder. remove_all() does not mind a folder that is already
    // gone, as the "missing" case leaves it.
    std::filesystem::remove_all(tray);
    std::filesystem::create_directory(tray);
    c.prepare(tray);
    try {
      start_tray();
      ADD_FAILURE() << "taken";
    } catch (const BoardError& refused) {
      EXPECT_NE(std::string(refused.what()).find(c.says), std::string::npos) << refused.what();
    }
  }
  // Hidden names and lock files are no chips, and no faults.
  std::filesystem::remove_all(tray);
  std::filesystem::create_directory(tray);
  put("01", ChipType::at89c4051);
  std::ofstream(tray / ".hidden") << "x";
  // This name sorts before 01, so it would be the first chip if lock files counted. The signature
  // 0x41 below shows that 01 was taken.
  std::ofstream(tray / "00.lock") << "";
  start_tray();
  EXPECT_EQ(signature1(), 0x41);
  for (const char* option : {"chip=4051", "fault=busy", "state=x"}) {
    SCOPED_TRACE(option);
    try {
      // parse_options() refuses the pair by itself, before a board is made: chip, fault and state
      // describe a single chip, while a tray's files bring their own.
      parse_options("tray=t," + std::string(option));
      ADD_FAILURE() << "taken";
    } catch (const BoardError& refused) {
      EXPECT_NE(std::string(refused.what()).find("does not go with tray="), std::string::npos)
          << refused.what();
    }
  }
}

using NoBoard = SimFixture;

// The data lines float high when the port does not drive them, and nothing latches the
// bytes the port writes.
TEST_F(NoBoard, ReadsFloatHighAndNoChipIsTouched) {
  start("board=none");
  driver->sendport(Port8255::control, driver::PPI_MODE_WRITE);
  // 0x55 differs from the 0xFF of floating lines, so the read that follows would show it if
  // anything had kept the byte.
  driver->sendport(Port8255::port_a, 0x55);
  EXPECT_EQ(driver->getport(Port8255::port_a), 0xFF);
  EXPECT_EQ(driver->read_signature().byte0, 0xFF);
  EXPECT_TRUE(driver->ready_line());
  driver->release_chip();
  board->finish();
  EXPECT_TRUE(board->faults().empty()) << fault_list();
  // Without a board no state file is made, even after writes and a finish().
  EXPECT_FALSE(std::filesystem::exists(state));
  EXPECT_NE(messages.str().find("no board behind it"), std::string::npos) << messages.str();
}

}  // namespace
}  // namespace velnor::sim::testing
