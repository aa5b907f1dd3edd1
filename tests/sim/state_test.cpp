// Options of VELNOR_BOARD=sim and the state file that keeps the chip between runs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/error.h"
#include "sim/state_file.h"
#include "tests/sim/sim_fixture.h"
#include "tests/sim/state_cases.h"

namespace velnor::sim::testing {
namespace {

TEST(SimOptions, AcceptedForms) {
  const auto defaults = parse_options("");
  EXPECT_EQ(defaults.chip, ChipType::at89c2051);
  EXPECT_EQ(defaults.defect, ChipDefect::none);
  EXPECT_FALSE(defaults.virtual_clock);
  EXPECT_EQ(defaults.state, "velnor-sim.chip");

  const auto all = parse_options("chip=4051,fault=noprog,clock=virtual,state=/tmp/x y.chip");
  EXPECT_EQ(all.chip, ChipType::at89c4051);
  EXPECT_EQ(all.defect, ChipDefect::noprog);
  EXPECT_TRUE(all.virtual_clock);
  EXPECT_EQ(all.state, "/tmp/x y.chip");

  EXPECT_EQ(parse_options("chip=none").chip, ChipType::none);
  EXPECT_EQ(parse_options("chip=1051,fault=busy").defect, ChipDefect::busy);

  EXPECT_TRUE(defaults.board);
  EXPECT_TRUE(defaults.tray.empty());
  const auto tray = parse_options("tray=chips,board=none");
  EXPECT_EQ(tray.tray, "chips");
  EXPECT_FALSE(tray.board);
  EXPECT_EQ(defaults.pause_at, 0u) << "never";
  EXPECT_EQ(parse_options("pause=40000").pause_at, 40000u);
}

TEST(SimOptions, RefusedFormsNameTheAcceptedOnes) {
  for (const char* text : {"chip=8051", "fault=slow", "clock=fast", "state=", "speed=1",
                           "tray=", "board=yes", "pause=", "pause=0", "pause=1e3",
                           "pause=18446744073709551616",
                           "chip", "chip=2051,", ",chip=2051", "CHIP=2051"}) {
    try {
      parse_options(text);
      ADD_FAILURE() << "accepted \"" << text << "\"";
    } catch (const BoardError& e) {
      EXPECT_NE(std::string(e.what()).find("chip=1051|2051|4051|none"), std::string::npos)
          << e.what();
    }
  }
  EXPECT_THROW(make_sim_board("chip=2051,colour=blue"), BoardError);
}

using StateFile = SimFixture;

TEST_F(StateFile, MissingFileIsAnErasedChipAndSavingRoundTrips) {
  auto contents = load_state(state, ChipType::at89c1051);
  ASSERT_EQ(contents.code.size(), 1024u);
  EXPECT_EQ(std::count(contents.code.begin(), contents.code.end(), 0xFF), 1024);
  EXPECT_FALSE(contents.lock_bit1 || contents.lock_bit2);

  contents.code[0] = 0x12;
  contents.code[1023] = 0x34;
  contents.lock_bit2 = true;
  save_state(state, ChipType::at89c1051, contents);
  const auto bytes = state_bytes();
  ASSERT_EQ(bytes.size(), 1024 + state_trailer_size);
  EXPECT_EQ(bytes[0], 0x12);
  EXPECT_EQ(std::string(bytes.begin() + 1024, bytes.begin() + 1036), "VLNRSIM11051");

  const auto again = load_state(state, ChipType::at89c1051);
  EXPECT_EQ(again.code, contents.code);
  EXPECT_FALSE(again.lock_bit1);
  EXPECT_TRUE(again.lock_bit2);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                          std::filesystem::directory_iterator()),
            1)
      << "no temporary file left behind";
}

TEST_F(StateFile, RefusedFilesSayWhatToDoAndStayUntouched) {
  save_state(state, ChipType::at89c4051, erased_contents(ChipType::at89c4051));
  const auto good = state_bytes();

  auto expect_refused = [&](ChipType asked, const std::string& hint) {
    const auto before = state_bytes();
    try {
      SimBoard refused(parse_options("clock=virtual,chip=" + std::string(chip_digits(asked)) +
                                   ",state=" + state.string()),
                     messages);
      ADD_FAILURE() << "accepted";
    } catch (const BoardError& e) {
      EXPECT_NE(std::string(e.what()).find(hint), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(state.string()), std::string::npos) << e.what();
    }
    EXPECT_EQ(state_bytes(), before);
  };
  expect_refused(ChipType::at89c2051, "chip=4051");

  auto write = [&](const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(state, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
  auto truncated = good;
  truncated.erase(truncated.begin(), truncated.begin() + 100);
  write(truncated);
  expect_refused(ChipType::at89c4051, "delete it");
  write({good.begin(), good.begin() + 4096});  // no trailer
  expect_refused(ChipType::at89c4051, "delete it");
  auto bad_locks = good;
  bad_locks[4096 + 12] = 9;
  write(bad_locks);
  expect_refused(ChipType::at89c4051, "delete it");

  // A folder in the file's place gives the board's own message, not a stream's.
  std::filesystem::remove(state);
  std::filesystem::create_directory(state);
  EXPECT_THROW(load_state(state, ChipType::at89c4051), BoardError);
}

// The file follows the chip as it changes, not at the release: a run killed part way
// leaves what the chip held then. Each byte is in the file by the time its progress is
// told.
TEST_F(StateFile, EachChangeReachesTheFileAsItHappens) {
  auto before = cases::state_file(2048, "2051", 3);
  {
    std::ofstream out(state, std::ios::binary);
    out.write(reinterpret_cast<const char*>(before.data()),
              static_cast<std::streamsize>(before.size()));
  }
  start("chip=2051");
  EXPECT_EQ(messages.str(), "velnor: simulated board, AT89C2051, state " + state.string() + "\n");
  code()[9] = 0x00;  // poked from outside: not a change the board saw
  driver->chip_erase();
  auto erased = state_bytes();
  ASSERT_EQ(erased.size(), 2048 + state_trailer_size);
  EXPECT_EQ(std::count(erased.begin(), erased.begin() + 2048, 0xFF), 2048);
  EXPECT_EQ(erased[2048 + 12], 0) << "the erase clears the lock bits in the file too";

  image.data.fill(0xFF);
  for (const int address : {0, 1, 700, 2047})
    image.data[static_cast<std::size_t>(address)] = static_cast<std::uint8_t>(address % 251);
  int seen = 0;
  driver->write_data(image.bytes(), [&](int index) {
    if (image.data[static_cast<std::size_t>(index)] == 0xFF) return;
    ++seen;
    EXPECT_EQ(state_bytes()[static_cast<std::size_t>(index)], index % 251) << index;
  });
  EXPECT_EQ(seen, 4);
  driver->program_lock_bit(1);
  EXPECT_EQ(state_bytes()[2048 + 12], 1);
}

// A state file the run may not write (read-only, as root too) is not written, and the
// run is told so once, by its end: the chip goes on in memory, as it would without a file.
TEST_F(StateFile, FileThatCannotBeWrittenFailsTheRunOnce) {
  save_state(state, ChipType::at89c2051, erased_contents(ChipType::at89c2051));
  std::filesystem::permissions(state, std::filesystem::perms::owner_read);
  const auto before = state_bytes();
  start("chip=2051");
  driver->chip_erase();
  image.data.fill(0x00);
  driver->write_data(image.bytes(), {});
  EXPECT_EQ(driver->verify(image.bytes(), {}), 0);
  driver->release_chip();
  try {
    board->finish();
    ADD_FAILURE() << "the run's end did not fail";
  } catch (const BoardError& e) {
    EXPECT_NE(std::string(e.what()).find("Permission denied"), std::string::npos) << e.what();
  }
  EXPECT_NO_THROW(board->finish());
  board.reset();
  EXPECT_EQ(messages.str().find("cannot write"), std::string::npos) << messages.str();
  EXPECT_EQ(state_bytes(), before);
}

std::size_t entries(const std::filesystem::path& folder) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder),
                                                std::filesystem::directory_iterator()));
}

TEST_F(StateFile, BoardThatIsNeverDrivenLeavesNoFile) {
  make("chip=2051");  // opened, but no port access
  board.reset();
  EXPECT_EQ(entries(folder), 0u) << "neither a state file nor its lock";
  start("chip=2051");
  board.reset();
  EXPECT_TRUE(std::filesystem::is_regular_file(state));
}

// One board per state file at a time, as one program per real port: the second is
// refused at once, also when it names the file through a link or a hard link, also one
// the first board made, and the claim ends with the board.
TEST_F(StateFile, ASecondBoardOnTheFileIsRefusedWhileOneRuns) {
  start("chip=2051");
  driver->chip_erase();  // the file is made, and locked by its new inode
  std::filesystem::create_symlink(state, folder / "alias.state");
  std::filesystem::create_hard_link(state, folder / "hard.state");
  for (const std::filesystem::path& path : {state, folder / "alias.state", folder / "hard.state"}) {
    try {
      SimBoard second(parse_options("clock=virtual,state=" + path.string()), messages);
      ADD_FAILURE() << "a second board on " << path;
    } catch (const BoardError& e) {
      EXPECT_NE(std::string(e.what()).find("in use by another program"), std::string::npos)
          << e.what();
    }
  }
  driver->chip_erase();
  driver->release_chip();
  driver.reset();
  board.reset();
  EXPECT_FALSE(std::filesystem::exists(folder / "chip.state.lock"));
  SimBoard after(parse_options("clock=virtual,state=" + state.string()), messages);
}

// A lock file that is there but cannot be opened may be held by the run that left it:
// the run is refused, with the reason, and not let go on unlocked.
TEST_F(StateFile, LockFileThatCannotBeTakenRefusesTheRun) {
  struct Case {
    const char* name;
    const char* reason;
    void (*make)(const std::filesystem::path& lock);
  };
  const Case cases[] = {
      {"a folder", "Is a directory",
       [](const std::filesystem::path& lock) { std::filesystem::create_directory(lock); }},
      {"a link", "Too many levels of symbolic links",
       [](const std::filesystem::path& lock) { std::filesystem::create_symlink("elsewhere", lock); }},
      // Another user's 0600 file, as a user other than root meets it.
      {"a file that may not be read", "Permission denied",
       [](const std::filesystem::path& lock) { ::close(::open(lock.c_str(), O_CREAT | O_WRONLY, 0)); }},
  };
  save_state(state, ChipType::at89c2051, erased_contents(ChipType::at89c2051));
  const std::filesystem::path lock = state.string() + ".lock";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.reason) == "Permission denied" && ::geteuid() == 0) continue;
    c.make(lock);
    try {
      SimBoard refused(parse_options("clock=virtual,state=" + state.string()), messages);
      ADD_FAILURE() << "ran unlocked";
    } catch (const BoardError& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find("in use by another program"), std::string::npos) << message;
      EXPECT_NE(message.find(std::string("(") + c.reason + ")"), std::string::npos) << message;
      EXPECT_NE(message.find(lock.string()), std::string::npos) << message;
    }
    std::filesystem::remove(lock);
  }
}

TEST_F(StateFile, SavingKeepsTheModeAndWritesThroughALink) {
  const std::filesystem::path elsewhere = folder / "elsewhere";
  std::filesystem::create_directory(elsewhere);
  const std::filesystem::path target = elsewhere / "real.state";
  save_state(target, ChipType::at89c1051, erased_contents(ChipType::at89c1051));
  std::filesystem::permissions(target, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::owner_write);
  std::filesystem::create_symlink("elsewhere/real.state", state);

  auto contents = erased_contents(ChipType::at89c1051);
  contents.code[5] = 0x42;
  save_state(state, ChipType::at89c1051, contents);
  EXPECT_TRUE(std::filesystem::is_symlink(state));
  EXPECT_EQ(load_state(target, ChipType::at89c1051).code, contents.code);
  EXPECT_EQ(std::filesystem::status(target).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(entries(folder), 2u) << "the link and the folder: no temporary file";
  EXPECT_EQ(entries(elsewhere), 1u);

  // A link to a file not made yet: the file is made where the link points.
  std::filesystem::remove(state);
  std::filesystem::create_symlink("elsewhere/new.state", state);
  save_state(state, ChipType::at89c1051, contents);
  EXPECT_TRUE(std::filesystem::is_symlink(state));
  EXPECT_EQ(load_state(elsewhere / "new.state", ChipType::at89c1051).code, contents.code);
}

}  // namespace
}  // namespace velnor::sim::testing
