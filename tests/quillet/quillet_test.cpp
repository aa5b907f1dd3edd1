// quillet as the user runs it: the real binary against the simulated board with the
// virtual clock, its console on standard error since the child has no terminal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "tests/image/hex_cases.h"
#include "tests/quillet/quillet_run.h"
#include "tests/support/port_b_words.h"

namespace velnor::quillet::testing {
namespace {

const std::string usage_text =
    "\n\r\n\rCorrect syntax for this program is"
    "\n\r\n\rquillet filename device lock_bits \n\r"
    "\n\rWhere filename =[drive:][path]filename (no extension)"
    "\n\rdevice =1,2 or 4 (1=1051, 2=2051, 4=4051)"
    "\n\rlock_bits 'l' to write them or 'n' not to write them\n\r";

const std::string no_config_text =
    "\n\rUnable to find configuration file!"
    "\n\rRun VELNOR.EXE and select port to create a configuration file."
    "\n\rPress any key to continue.";

const std::string opening_text =
    "\n\rUsing LPT1:"
    "\n\rATMEL 89CX051 Programmer V3.0"
    "\n\rUpdated 21 April 2000"
    "\n\rTurn the power off and place the device in the socket. Press any key."
    "\n\rTurn the power on. Press any key.";

const std::string closing_text =
    "\n\rTurn the power off and remove the device from the socket. Press any key."
    "\n\n\n\n\n\r";

std::string counter(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += '\r';
    text += std::to_string(i);
  }
  return text;
}

// A code image with every kind of byte: 0x00, 0xFF (no pulse) and the values between.
std::vector<std::uint8_t> test_image(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<std::uint8_t>((i * 37u + i / 256u) & 0xFFu);
  return bytes;
}

std::size_t count_not_ff(const std::vector<std::uint8_t>& bytes) {
  return static_cast<std::size_t>(
      std::count_if(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b != 0xFF; }));
}

// The console from the first port line on, without the simulated board's one line
// about itself (it shares standard error with the console when there is no terminal).
std::string console_run(std::string err) {
  const std::size_t remark = err.find("\nvelnor: simulated board");
  if (remark != std::string::npos) {
    const std::size_t end = err.find('\n', remark + 1);
    err.erase(remark, end == std::string::npos ? std::string::npos : end + 1 - remark);
  }
  const std::size_t start = err.find("\n\rUsing LPT");
  return start == std::string::npos ? std::string() : err.substr(start);
}

class QuilletTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_.write("velnor.cfg", "1"); }

  RunResult run(const std::vector<std::string>& args, const std::string& sim_options = "",
                RunOptions options = {}) {
    options.board = "sim:clock=virtual,state=chip.bin" +
                    (sim_options.empty() ? std::string() : "," + sim_options);
    return run_quillet(dir_, args, options);
  }
  std::vector<TraceEvent> trace() const { return read_trace(dir_ / "trace.txt"); }
  // The control words the run gave the 8255's port B, in order.
  std::vector<unsigned> port_b() const {
    return test_support::port_b_words(dir_.read("trace.txt"));
  }
  // The chip was released (CTRL_RELEASE) as the run's last word, and only then.
  void expect_released_once() const {
    const std::vector<unsigned> words = port_b();
    ASSERT_FALSE(words.empty());
    EXPECT_EQ(words.back(), 0x80u);
    EXPECT_EQ(std::count(words.begin(), words.end(), 0x80u), 1);
  }

  TempDir dir_;
};

// --- command line -------------------------------------------------------------------

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  friend void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }
};

class QuilletUsageTest : public QuilletTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(QuilletUsageTest, PrintsUsageAlone) {
  const RunResult result = run(GetParam().args);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, usage_text);
  EXPECT_EQ(result.out, "");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "trace.txt")) << "no board is made";
  EXPECT_FALSE(std::filesystem::exists(dir_ / "chip.bin"));
}

INSTANTIATE_TEST_SUITE_P(
    Args, QuilletUsageTest,
    ::testing::Values(UsageCase{"NoArguments", {}},
                      UsageCase{"FiveWords", {"prog", "2", "n", "extra"}},
                      UsageCase{"TwoWords", {"prog", "2"}},
                      UsageCase{"DeviceThree", {"prog", "3", "n"}},
                      UsageCase{"EmptyDeviceWord", {"prog", "", "n"}},
                      UsageCase{"CapitalL", {"prog", "2", "L"}},
                      UsageCase{"CapitalN", {"prog", "2", "N"}},
                      UsageCase{"BadDigitAndLetter", {"prog", "3", "x"}}),
    [](const ::testing::TestParamInfo<UsageCase>& test) { return test.param.name; });

// --- configuration file and port ----------------------------------------------------

// Nothing is programmed, so the run is no success for a script that runs it.
TEST_F(QuilletTest, NoConfigFileFailsAfterAKeyWithoutPortAccess) {
  std::filesystem::remove(dir_ / "velnor.cfg");
  dir_.write("prog.hex", hex_file({0x12, 0x34}));
  const RunResult result = run({"prog", "2", "n"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, no_config_text);
  EXPECT_EQ(result.out, "");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "trace.txt")) << "no board is made";
  EXPECT_FALSE(std::filesystem::exists(dir_ / "chip.bin"));
}

TEST_F(QuilletTest, ConfigurationTwoSelectsLpt2AndItsEcr) {
  dir_.write("velnor.cfg", "2\r\n");
  const RunResult result = run({"nothere", "2", "n"});
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(console_run(result.err).starts_with("\n\rUsing LPT2:\n\rATMEL"));
  const std::vector<TraceEvent> events = trace();
  ASSERT_FALSE(events.empty());
  // set_port_mode comes before anything reaches the 8255: the ECR of the port at 0x278.
  EXPECT_EQ(events.front().kind, "outb");
  EXPECT_EQ(events.front().address, 0x278u + 0x402u);
  EXPECT_EQ(events.front().value, 0x30u);
}

TEST_F(QuilletTest, NoPortConfiguredEndsBeforeThePowerPrompts) {
  dir_.write("velnor.cfg", "x");
  dir_.write("prog.hex", hex_file({0x12, 0x34}));
  const RunResult result = run({"prog", "2", "n"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("velnor.cfg"), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find("Using LPT"), std::string::npos);
  EXPECT_EQ(result.err.find("Turn the power"), std::string::npos);
  EXPECT_EQ(result.out, "");
  EXPECT_FALSE(has_port_access(trace()));
  // The board was made but never driven: it leaves no state file, nor its lock.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "chip.bin"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "chip.bin.lock"));
}

TEST_F(QuilletTest, ABadBoardSettingEndsBeforeThePowerPrompts) {
  dir_.write("prog.hex", hex_file({0x12, 0x34}));
  RunOptions options;
  options.board = "parallel-thing";
  const RunResult result = run_quillet(dir_, {"prog", "2", "n"}, options);
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("sim"), std::string::npos) << "names the accepted forms";
  EXPECT_EQ(result.err.find("Turn the power"), std::string::npos);
  EXPECT_FALSE(has_port_access(trace()));
}

// --- the HEX file -------------------------------------------------------------------

struct UnreadableHexCase {
  const char* name;
  std::string base;
  std::string reason;
  friend void PrintTo(const UnreadableHexCase& c, std::ostream* os) { *os << c.name; }
};

class QuilletUnreadableHexTest : public QuilletTest,
                                 public ::testing::WithParamInterface<UnreadableHexCase> {};

// The missing-file line stands where it always did; the console line after it says which
// file and why, and the run ends after the power prompts with status 1, the chip
// released and the user told to switch off.
TEST_P(QuilletUnreadableHexTest, SaysNameAndWhy) {
  const UnreadableHexCase& c = GetParam();
  std::filesystem::create_directory(dir_ / "folder.hex");
  const RunResult result = run({c.base, "2", "n"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "\n" + c.base + ".hex\nSource file not found\n");
  EXPECT_TRUE(console_run(result.err)
                  .starts_with(opening_text + "\n\r" + c.base + ".hex: " + c.reason + "\n\r" +
                               closing_text))
      << console_run(result.err);
  EXPECT_EQ(result.err.find("Erasing"), std::string::npos);
  expect_released_once();
}

INSTANTIATE_TEST_SUITE_P(
    Hex, QuilletUnreadableHexTest,
    ::testing::Values(UnreadableHexCase{"Missing", "nothere", "No such file or directory"},
                      UnreadableHexCase{"Directory", "folder", "Is a directory"},
                      UnreadableHexCase{"NameTooLong", std::string(300, 'x'),
                                        "File name too long"}),
    [](const ::testing::TestParamInfo<UnreadableHexCase>& test) { return test.param.name; });

TEST_F(QuilletTest, LongBaseNameWithAPathIsOpenedWhole) {
  std::filesystem::create_directory(dir_ / "a_rather_long_directory");
  const std::vector<std::uint8_t> image = test_image(64);
  dir_.write("a_rather_long_directory/a_long_program_name.hex", hex_file(image));
  const RunResult result =
      run({"a_rather_long_directory/a_long_program_name", "1", "n"}, "chip=1051");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "\na_rather_long_directory/a_long_program_name.hex");
}

TEST_F(QuilletTest, RefusedHexFileIsReportedAndNothingIsErased) {
  const std::vector<std::uint8_t> image = test_image(1024);
  dir_.write("good.hex", hex_file(image));
  ASSERT_EQ(run({"good", "1", "n"}, "chip=1051").status, 0);
  const std::string programmed = dir_.read("chip.bin");

  // A corrupted or self-contradicting file must not be programmed and then verified
  // against itself.
  for (const auto& [bad, refusal] :
       {std::pair<std::string, std::string>{":0200000012G4EA\r\n:00000001FF\r\n", "Line 1: "},
        {":020000001234B9\r\n:00000001FF\r\n", "Line 1: "},
        {image::cases::overlap_text(0xEE),
         "Line 2: address 0004H was given the value 05 on line 1"}}) {
    dir_.write("bad.hex", bad);
    const RunResult result = run({"bad", "1", "n"}, "chip=1051");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "\nbad.hex");
    const std::string console = console_run(result.err);
    ASSERT_TRUE(console.starts_with(opening_text + "\n\rbad.hex: " + refusal)) << console;
    EXPECT_EQ(console.find("Erasing"), std::string::npos);
    EXPECT_NE(console.find(closing_text), std::string::npos);
    expect_released_once();
    EXPECT_EQ(dir_.read("chip.bin"), programmed);
  }
}

// The chip cannot hold the whole file: however well the rest verifies, the run fails.
TEST_F(QuilletTest, DataAboveTheDeviceIsWarnedOfAndFailsTheRun) {
  std::string text = hex_file(test_image(16));
  const std::string above = hex_file(std::vector<std::uint8_t>(16, 0x5A), 0x0400);
  text.insert(text.rfind(":00000001FF"), above.substr(0, above.rfind(":00000001FF")));
  dir_.write("prog.hex", text);
  const RunResult result = run({"prog", "1", "n"}, "chip=1051");
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("\n\rAll locations verify OK."), std::string::npos);
  EXPECT_EQ(result.out, "\nprog.hex");
  EXPECT_NE(console_run(result.err)
                .find(opening_text +
                      "\n\rWarning: 16 data bytes lie at or above 1024, the size of the "
                      "AT89C1051: they are not programmed.\r\n\nErasing\r\n"),
            std::string::npos)
      << result.err;
}

// A file of the end record alone runs as ever, erasing the chip, but says so first.
TEST_F(QuilletTest, AFileWithNoDataIsSaidBeforeTheErase) {
  dir_.write("prog.hex", ":00000001FF\n");
  const RunResult result = run({"prog", "1", "n"}, "chip=1051");
  EXPECT_NE(console_run(result.err)
                .find("\n\rprog.hex gives no data bytes: the chip is left erased.\r\n\nErasing"),
            std::string::npos)
      << result.err;
}

TEST_F(QuilletTest, DataRunningPastFFFFIsWarnedOf) {
  // 16 bytes from 0xFFF8: eight lie above the image, eight go on from 0x0000.
  dir_.write("prog.hex", hex_file(std::vector<std::uint8_t>(16, 0xA5), 0xFFF8));
  const RunResult result = run({"prog", "1", "n"}, "chip=1051");
  EXPECT_EQ(result.status, 1) << "eight bytes are not in the chip";
  EXPECT_NE(console_run(result.err)
                .find("\n\rWarning: 8 data bytes lie at or above 1024, the size of the "
                      "AT89C1051: they are not programmed; 8 data bytes run past address FFFF "
                      "and were stored from 0000 on.\r\n\nErasing"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(dir_.read("chip.bin").substr(0, 9), std::string(8, '\xA5') + '\0');
}

// --- whole runs ---------------------------------------------------------------------

struct DeviceCase {
  const char* name;
  std::string device_word;
  std::string lock_word;
  std::string digits;
  int size;
  bool locks;
  friend void PrintTo(const DeviceCase& c, std::ostream* os) { *os << c.name; }
};

class QuilletNormalRunTest : public QuilletTest, public ::testing::WithParamInterface<DeviceCase> {};

TEST_P(QuilletNormalRunTest, ProgramsTheImage) {
  const DeviceCase& c = GetParam();
  const auto size = static_cast<std::size_t>(c.size);
  const std::vector<std::uint8_t> image = test_image(size);
  dir_.write("prog.hex", hex_file(image));
  const RunResult result = run({"prog", c.device_word, c.lock_word}, "chip=" + c.digits);

  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "\nprog.hex");
  const std::string expected = opening_text + "\r\n\nErasing\r\n" + "\r\n\nProgramming\r\n" +
                               counter(c.size) + "\n\rVerifying\n\r" + counter(c.size) +
                               "\n\rAll locations verify OK." +
                               (c.locks ? "\n\rWriting lock bits" : "") + closing_text;
  const std::string console = console_run(result.err);
  EXPECT_TRUE(console.starts_with(expected)) << console.substr(0, 400);
  const std::string credit = console.substr(std::min(expected.size(), console.size()));
  EXPECT_FALSE(credit.empty());
  EXPECT_EQ(credit.find_first_of("\r\n"), std::string::npos) << "one line";
  EXPECT_EQ(result.err.find('\x1b'), std::string::npos) << "no terminal: no escape codes";

  const std::string state = dir_.read("chip.bin");
  ASSERT_GT(state.size(), size);
  EXPECT_EQ(state.substr(0, size), std::string(image.begin(), image.end()));
  // The trailer: tag, chip digits, lock bits (bit 0 lock bit 1, bit 1 lock bit 2).
  ASSERT_EQ(state.size(), size + 16);
  EXPECT_EQ(state.substr(size, 12), "VLNRSIM1" + c.digits);
  EXPECT_EQ(static_cast<unsigned char>(state[size + 12]), c.locks ? 3u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Chips, QuilletNormalRunTest,
    ::testing::Values(DeviceCase{"C1051NoLocks", "1", "n", "1051", 1024, false},
                      DeviceCase{"C1051Locks", "1", "l", "1051", 1024, true},
                      DeviceCase{"C2051NoLocks", "2051", "no", "2051", 2048, false},
                      DeviceCase{"C2051Locks", "2", "l", "2051", 2048, true},
                      DeviceCase{"C4051NoLocks", "4", "n", "4051", 4096, false},
                      DeviceCase{"C4051Locks", "4051", "lock", "4051", 4096, true}),
    [](const ::testing::TestParamInfo<DeviceCase>& test) { return test.param.name; });

// A trace file named .vcd is a waveform: quillet hands its board the simulator's writer.
TEST_F(QuilletTest, TraceNamedVcdIsAWaveform) {
  dir_.write("prog.hex", hex_file({0x12, 0x34}));
  RunOptions options;
  options.trace = "run.vcd";
  const RunResult result = run({"prog", "2", "n"}, "", options);
  EXPECT_EQ(result.status, 0) << result.err;
  const std::string vcd = dir_.read("run.vcd");
  EXPECT_TRUE(vcd.starts_with("$version velnor trace $end\n")) << vcd.substr(0, 200);
  EXPECT_NE(vcd.find("$enddefinitions $end"), std::string::npos);
}

// A chip that failed its verify is left readable: its lock bits are not programmed.
TEST_F(QuilletTest, AFailedVerifyGivesLocationsAndNoLockBits) {
  const std::vector<std::uint8_t> image = test_image(2048);
  dir_.write("prog.hex", hex_file(image));
  const RunResult result = run({"prog", "2", "l"}, "chip=2051,fault=noprog");
  EXPECT_EQ(result.status, 1);
  const std::string console = console_run(result.err);
  EXPECT_NE(console.find(counter(2048) + "\n\rThere are " +
                         std::to_string(count_not_ff(image)) +
                         " locations that do not verify.\n\rLock bits not written: the chip "
                         "does not verify." +
                         closing_text),
            std::string::npos)
      << console.substr(console.size() > 300 ? console.size() - 300 : 0);
  const std::vector<unsigned> words = port_b();
  for (const unsigned lock_word : {0x3Eu, 0x0Eu})
    EXPECT_EQ(std::count(words.begin(), words.end(), lock_word), 0) << lock_word;
  expect_released_once();
}

TEST_F(QuilletTest, EmptySocketEndsInTheReadyFailureAndReleases) {
  dir_.write("prog.hex", hex_file({0xFF, 0x12, 0x34}));
  const RunResult result = run({"prog", "2", "n"}, "chip=none");
  EXPECT_EQ(result.status, 1);
  const std::string console = console_run(result.err);
  EXPECT_NE(console.find("\r\n\nProgramming\r\n\r0\n\rThe chip did not become ready after "
                         "address 0001H. Check the device in the socket and the board's power."),
            std::string::npos)
      << console;
  EXPECT_NE(console.find(closing_text), std::string::npos);
  EXPECT_EQ(console.find("Verifying"), std::string::npos);

  // release_chip is the last bus write: CTRL_RELEASE through port B's selector.
  std::vector<TraceEvent> writes;
  for (const TraceEvent& e : trace())
    if (e.kind == "outb" || e.kind == "outw") writes.push_back(e);
  ASSERT_GE(writes.size(), 4u);
  const auto last = writes.end() - 4;
  EXPECT_EQ(last[0].value, 0x80u);
  EXPECT_EQ(last[1].value, 0x0Cu);
  EXPECT_EQ(last[2].value, 0x0Du);
  EXPECT_EQ(last[3].value, 0x0Cu);
  EXPECT_EQ(last[1].address, last[0].address + 2);
}

TEST_F(QuilletTest, BoardThatCannotKeepTheChipEndsAsAFailure) {
  dir_.write("prog.hex", hex_file(test_image(16)));
  RunOptions options;
  options.board = "sim:clock=virtual,state=no-such-directory/chip.bin";
  const RunResult result = run_quillet(dir_, {"prog", "2", "n"}, options);
  EXPECT_NE(console_run(result.err).find("\n\rAll locations verify OK."), std::string::npos);
  EXPECT_EQ(result.status, 1);
  // Said once, though both the release and the end of the run tried to keep the chip.
  const std::string said = "cannot write the simulator's state file";
  const std::size_t first = result.err.find(said);
  EXPECT_NE(first, std::string::npos) << result.err;
  EXPECT_EQ(result.err.find(said, first + 1), std::string::npos) << result.err;
}

// An erased AT89C2051 as the simulator keeps it.
void make_state(const TempDir& dir) {
  dir.write("chip.bin", std::string(2048, '\xFF') + "VLNRSIM12051" + std::string(4, '\0'));
}

// Odd files where quillet's own files are looked for: each is refused with its reason,
// at once and without waiting on it, and left as it was.
TEST_F(QuilletTest, OddFilesAreRefusedWithTheirReason) {
  struct Case {
    const char* name;
    void (*make)(const TempDir& dir);
    const char* said;
    bool programs;  // the run gets as far as programming the chip
  };
  const Case cases[] = {
      {"velnor.cfg a pipe", [](const TempDir& dir) {
         std::filesystem::remove(dir / "velnor.cfg");
         ::mkfifo((dir / "velnor.cfg").c_str(), 0644);
       }, "\n\rUnable to find configuration file!\n\rvelnor.cfg: It is a FIFO, not a regular file.", false},
      {"state file a pipe", [](const TempDir& dir) { ::mkfifo((dir / "chip.bin").c_str(), 0644); },
       "chip.bin is a FIFO, not a regular file", false},
      // Sparse: it takes no room, and is judged by its size without a read.
      {"state file of 3 GB", [](const TempDir& dir) {
         make_state(dir);
         std::filesystem::resize_file(dir / "chip.bin", 3ull << 30);
         std::ofstream(dir / "chip.bin", std::ios::binary | std::ios::in | std::ios::ate)
             << "VLNRSIM12051" << std::string(4, '\0');
       }, "its size does not fit an AT89C2051", false},
      {"state file read-only", [](const TempDir& dir) {
         make_state(dir);
         std::filesystem::permissions(dir / "chip.bin", std::filesystem::perms::owner_read);
       }, "chip.bin: Permission denied", true},
      {"lock file a folder", [](const TempDir& dir) {
         make_state(dir);
         std::filesystem::create_directory(dir / "chip.bin.lock");
       }, "cannot be taken (Is a directory)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("velnor.cfg", "1");
    dir.write("prog.hex", hex_file(test_image(2048)));
    c.make(dir);
    const std::uintmax_t size = std::filesystem::is_regular_file(dir / "chip.bin")
                                    ? std::filesystem::file_size(dir / "chip.bin")
                                    : 0;
    RunOptions options;
    options.board = "sim:clock=virtual,state=chip.bin";
    options.trace.clear();
    const RunResult result = run_quillet(dir, {"prog", "2", "n"}, options);
    EXPECT_EQ(result.status, 1);
    const std::size_t at = result.err.find(c.said);
    EXPECT_NE(at, std::string::npos) << result.err;
    EXPECT_EQ(result.err.find(c.said, at + 1), std::string::npos) << "said once";
    EXPECT_EQ(result.err.find("Programming") != std::string::npos, c.programs) << result.err;
    if (size != 0) {
      EXPECT_EQ(std::filesystem::file_size(dir / "chip.bin"), size);
    }
  }
}

// Like a port claimed by another program: the second run ends before any prompt, the
// first completes, and what the first programmed is what the state file holds.
TEST_F(QuilletTest, SecondRunOnTheSameSimulatedBoardIsRefused) {
  const std::vector<std::uint8_t> image = test_image(2048);
  dir_.write("prog.hex", hex_file(image));
  dir_.write("other.hex", hex_file(std::vector<std::uint8_t>(2048, 0x00)));
  RunOptions options;
  options.board = "sim:clock=virtual,state=chip.bin";
  options.trace.clear();
  QuilletChild first(dir_, {"prog", "2", "n"}, options);
  ASSERT_TRUE(first.wait_for_console("place the device in the socket. Press any key."));

  const RunResult second = run({"other", "2", "n"});
  EXPECT_EQ(second.status, 1);
  EXPECT_NE(second.err.find("in use by another program"), std::string::npos) << second.err;
  EXPECT_EQ(second.err.find("Turn the power"), std::string::npos);
  EXPECT_EQ(second.out, "");

  const RunResult done = first.finish("kkk");
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(dir_.read("chip.bin").substr(0, 2048), std::string(image.begin(), image.end()));
}

// Killed part way through programming, the run leaves the chip as a real one would be
// left: erased with its lock bits, then programmed as far as the run got. The console's
// pipe holds one page, so the run cannot get far past the counter the test has read.
TEST_F(QuilletTest, AKilledRunLeavesTheChipPartProgrammed) {
  const std::vector<std::uint8_t> image = test_image(4096);
  dir_.write("prog.hex", hex_file(image));
  dir_.write("chip.bin", std::string(4096, '\0') + "VLNRSIM14051" + std::string("\3\0\0\0", 4));
  RunOptions options;
  options.board = "sim:chip=4051,clock=virtual,state=chip.bin";
  options.trace.clear();
  options.console_pipe_size = 4096;
  QuilletChild child(dir_, {"prog", "4", "l"}, options);
  child.send_keys("kk");  // the two power prompts
  ASSERT_TRUE(child.wait_for_console("\r300\r"));
  const RunResult result = child.end_with(SIGKILL);
  EXPECT_EQ(result.killed_by, SIGKILL);
  EXPECT_EQ(result.err.find("Verifying"), std::string::npos) << "killed while programming";

  const std::string state = dir_.read("chip.bin");
  ASSERT_EQ(state.size(), 4096u + 16);
  EXPECT_EQ(state.substr(0, 300), std::string(image.begin(), image.begin() + 300));
  EXPECT_EQ(state.substr(3000, 1096), std::string(1096, '\xFF')) << "erased, not yet reached";
  EXPECT_EQ(state[4096 + 12], '\0') << "the erase cleared the lock bits";
}

TEST_F(QuilletTest, ScriptedRunReadsOneByteOfInputPerKey) {
  dir_.write("prog.hex", hex_file(test_image(1024)));
  RunOptions options;
  options.keys = "abc";  // the two power prompts and the closing prompt
  const RunResult result = run({"prog", "1", "n"}, "chip=1051", options);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err.find('\x1b'), std::string::npos);
  EXPECT_EQ(result.out.find('\x1b'), std::string::npos);

  options.keys = "";  // end of input answers every prompt
  EXPECT_EQ(run({"prog", "1", "n"}, "chip=1051", options).status, 0);
}

TEST_F(QuilletTest, StopSignalAtAPromptEndsWith128PlusTheSignal) {
  dir_.write("prog.hex", hex_file(test_image(1024)));
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    RunOptions options;
    options.keys = "k";  // the first prompt only: the second waits for the signal
    options.signal = signal;
    options.signal_at = "Turn the power on. Press any key.";
    const RunResult result = run({"prog", "1", "n"}, "chip=1051", options);
    EXPECT_EQ(result.status, 128 + signal) << "signal " << signal;
    EXPECT_EQ(result.err.find("Erasing"), std::string::npos);
  }
}

// A pipe of the HEX file's name holds the open; Ctrl-C there ends the run as a stop does
// anywhere else, with the chip released.
TEST_F(QuilletTest, StopWhileOpeningAPipeAsTheFileEndsWith130) {
  ASSERT_EQ(::mkfifo((dir_ / "prog.hex").c_str(), 0644), 0);
  RunOptions options;
  options.board = "sim:clock=virtual,state=chip.bin";
  QuilletChild child(dir_, {"prog", "2", "n"}, options);
  child.send_keys("kk");
  ASSERT_TRUE(child.wait_blocked_in(SYS_openat));
  const RunResult result = child.end_with(SIGINT);
  EXPECT_EQ(result.status, 130) << result.err;
  EXPECT_NE(result.err.find("Stopped. The chip was released"), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find("Interrupted system call"), std::string::npos);
  expect_released_once();
}

TEST_F(QuilletTest, HangUpIgnoredAtStartStaysIgnored) {
  dir_.write("prog.hex", hex_file(test_image(1024)));
  RunOptions options;
  options.keys = "k";
  options.signal = SIGHUP;
  options.signal_ignored = true;
  options.signal_at = "Turn the power on. Press any key.";
  const RunResult result = run({"prog", "1", "n"}, "chip=1051", options);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.err.find("All locations verify OK."), std::string::npos);
}

TEST_F(QuilletTest, StopSignalWhileTheChipIsPoweredReleasesIt) {
  dir_.write("prog.hex", hex_file(test_image(4096)));
  RunOptions options;
  options.keys = "kk";  // the power prompts; the closing prompt would wait for the signal
  options.signal = SIGTERM;
  options.signal_at = "\r10\r";
  const RunResult result = run({"prog", "4", "l"}, "chip=4051", options);
  EXPECT_EQ(result.status, 128 + SIGTERM);
  std::vector<TraceEvent> writes;
  for (const TraceEvent& e : trace())
    if (e.kind == "outb" || e.kind == "outw") writes.push_back(e);
  ASSERT_GE(writes.size(), 4u);
  EXPECT_EQ((writes.end() - 4)->value, 0x80u) << "CTRL_RELEASE is the last word on port B";
}

// A write past the file size limit fails as any failed write does: said, and the run
// fails, but the program is not killed with the chip powered.
TEST_F(QuilletTest, AWritePastTheFileSizeLimitFailsTheRun) {
  dir_.write("prog.hex", hex_file(test_image(2048)));
  RunOptions options;
  options.file_size_limit = 8192;  // the trace of a whole run is far longer
  const RunResult result = run({"prog", "2", "n"}, "", options);
  EXPECT_EQ(result.killed_by, 0);
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("All locations verify OK."), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("the trace could not be written whole"), std::string::npos)
      << result.err;
}

// As root through sudo for nobody, whichever board: the files of the run are the user's, a
// file only root may read is refused as it is to the user, and sudo variables that name no
// user stop the run before any file is touched.
TEST_F(QuilletTest, ThroughSudoTheRunIsTheInvokingUsers) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to drop to nobody";
  namespace fs = std::filesystem;
  fs::permissions(dir_.path(), fs::perms::all);
  dir_.write("prog.hex", hex_file(test_image(16)));
  dir_.write("secret.hex", hex_file(test_image(16)));
  fs::permissions(dir_ / "secret.hex", fs::perms::owner_read | fs::perms::owner_write);
  const std::vector<std::string> nobody = {"SUDO_UID=65534", "SUDO_GID=65534"};
  const std::string sim = "sim:clock=virtual,state=chip.bin";
  struct Case {
    const char* what;
    std::string board;  // empty: unset
    std::vector<std::string> environment;
    const char* name;
    int status;
    const char* says;
    bool writes;
  };
  const Case cases[] = {
      {"sim", sim, nobody, "prog", 0, "All locations verify OK.", true},
      {"unreadable", sim, nobody, "secret", 1, "secret.hex: Permission denied", true},
      {"no port", "", nobody, "prog", 1, "there is no such printer port", true},
      {"no user", sim, {"SUDO_UID=nobody", "SUDO_GID=65534"}, "prog", 1, "name no user", false},
  };
  const bool parport = fs::exists("/dev/parport0") || fs::exists("/proc/sys/dev/parport");
  for (const Case& c : cases) {
    if (c.board.empty() && parport) continue;  // the no-port path needs a machine without
    SCOPED_TRACE(c.what);
    for (const char* name : {"trace.txt", "chip.bin"}) fs::remove(dir_ / name);
    RunOptions options;
    options.board = c.board;
    options.environment = c.environment;
    const RunResult result = run_quillet(dir_, {c.name, "2", "n"}, options);
    EXPECT_EQ(result.status, c.status);
    EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    EXPECT_EQ(fs::exists(dir_ / "trace.txt"), c.writes);
    for (const fs::directory_entry& entry : fs::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename();
      if (name == "prog.hex" || name == "secret.hex" || name == "velnor.cfg") continue;
      EXPECT_TRUE(c.writes) << name;
      struct stat info {};
      ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0);
      EXPECT_EQ(info.st_uid, 65534u) << name;
      EXPECT_EQ(info.st_gid, 65534u) << name;
    }
  }
}

// With a terminal the console is the terminal: it is cleared, and a key wait takes one
// key in raw mode and puts the terminal back as it was.
TEST_F(QuilletTest, OnATerminalTheConsoleIsClearedAndRestored) {
  std::filesystem::remove(dir_ / "velnor.cfg");
  const TerminalRun result =
      run_quillet_on_terminal(dir_, {"prog", "2", "n"}, "Press any key to continue.", "x\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.output.starts_with("\x1b[H\x1b[2J")) << result.output;
  EXPECT_NE(result.output.find("Unable to find configuration file!"), std::string::npos);
  EXPECT_EQ(result.local_flags_after & (ICANON | ECHO),
            static_cast<unsigned long>(ICANON | ECHO));
}

// The screen is cleared at the start only: the verdict is still there after the run.
TEST_F(QuilletTest, OnATerminalTheRunsTextStaysAfterTheLastKey) {
  dir_.write("prog.hex", hex_file(test_image(16)));
  const TerminalRun result =
      run_quillet_on_terminal(dir_, {"prog", "2", "n"}, "Press any key.", "x");
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(result.output.starts_with("\x1b[H\x1b[2J")) << result.output;
  EXPECT_EQ(result.output.find("\x1b[2J", 7), std::string::npos) << result.output;
  const std::size_t verdict = result.output.find("All locations verify OK.");
  const std::size_t last_prompt = result.output.rfind("Press any key.");
  ASSERT_NE(verdict, std::string::npos);
  ASSERT_NE(last_prompt, std::string::npos);
  EXPECT_LT(verdict, last_prompt);
  EXPECT_EQ(result.output.find('\x1b', last_prompt), std::string::npos)
      << "nothing drawn after the last key";
}

TEST_F(QuilletTest, StopDuringARawKeyWaitPutsTheTerminalBack) {
  dir_.write("prog.hex", hex_file(test_image(16)));
  const TerminalRun result = run_quillet_on_terminal(
      dir_, {"prog", "2", "n"},
      "Turn the power off and place the device in the socket. Press any key.", "", SIGINT);
  EXPECT_EQ(result.status, 128 + SIGINT);
  EXPECT_NE(result.output.find("Stopped."), std::string::npos) << result.output;
  EXPECT_EQ(result.local_flags_after & (ICANON | ECHO),
            static_cast<unsigned long>(ICANON | ECHO));
}

}  // namespace
}  // namespace velnor::quillet::testing
