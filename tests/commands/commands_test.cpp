// velnor COMMAND on the simulated board: the real program, its output and exit status.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <filesystem>
#include <set>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/commands/command_run.h"
#include "tests/support/hex_record.h"
#include "tests/support/shell.h"

namespace velnor::commands::testing {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using nlohmann::json;

// One part the simulator can stand in for. `digits` goes into the board string, `name` is compared
// with the device the program reports, and `size` is the code memory in bytes, which sets the
// length of the images and of the comparisons.
struct Chip {
  const char* digits;
  const char* name;
  std::size_t size;
};
// Other tests pick the AT89C4051 as `chips[2]`, so the order of the entries matters: a new part
// goes at the end, or those indexes change with it.
constexpr Chip chips[] = {{"1051", "AT89C1051", 1024},
                          {"2051", "AT89C2051", 2048},
                          {"4051", "AT89C4051", 4096}};

// Builds the simulator's board string for one chip, such as
// `sim:clock=virtual,chip=4051,state=chip.state`. The state file carries the chip's contents from
// one run of the program to the next, and the tests read it back from the temporary folder under
// that same name.
std::string board_for(const Chip& chip) {
  return std::string("sim:clock=virtual,chip=") + chip.digits + ",state=chip.state";
}

// A full image with no FF byte, so that every location is programmed; `seed` varies it.
Bytes full_image(std::size_t size, unsigned seed = 1) {
  Bytes bytes(size);
  unsigned value = seed;
  for (std::uint8_t& byte : bytes) {
    // A linear congruential step in unsigned arithmetic, where overflow wraps by definition, so a
    // seed gives the same image on each run. Seed 1 gives 1103527590; shifted right by 16 that is
    // 16838, and 16838 % 255 = 8, so the first byte is 08.
    value = value * 1103515245u + 12345u;
    // The remainder is taken by 255, not 256, which is what keeps FF out. An FF here would make
    // the counts below wrong: the tests expect as many bytes programmed, and as many not blank, as
    // the chip has.
    byte = static_cast<std::uint8_t>((value >> 16) % 0xFF);  // 00 to FE
  }
  return bytes;
}

// The elements are iterators, not characters, so the braces choose the constructor that copies a
// range. Bytes of 00 are kept and the length is that of `bytes`, which lets the result be compared
// with a file read whole.
std::string as_text(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

// Intel HEX of `bytes` from 0, 16 to a record.
std::string hex_of(const Bytes& bytes) {
  std::string text;
  for (std::size_t at = 0; at < bytes.size(); at += 16) {
    // The last record may be short: 20 bytes give one record of 16 and one of 4. The record's
    // address is 16 bits wide, so an image has to stay within 64 KB; the largest one here is 4096
    // bytes.
    const std::size_t n = std::min<std::size_t>(16, bytes.size() - at);
    text += test_support::hex_record(static_cast<std::uint16_t>(at),
                                     std::span(bytes).subspan(at, n)) + "\n";
  }
  // The end record, which closes the file even when `bytes` is empty and no data record was
  // written.
  return text + ":00000001FF\n";
}

// The chip's code memory as the state file holds it.
std::string chip_memory(const TempDir& dir, std::size_t size) {
  // Code memory is at the start of the state file; whatever follows it is left out of the
  // comparison. A file shorter than `size` gives a shorter string, so a comparison with a full
  // image fails instead of throwing.
  return dir.read("chip.state").substr(0, size);
}

// A command with the options every test run takes.
Outcome velnor(const TempDir& dir, std::vector<std::string> args, const RunOptions& options = {}) {
  // `args` is a copy, so the caller's list is unchanged. The options go at the end, after the
  // command and its operands; a test that needs a `--` operand marker, no port or plain standard
  // output calls `run_velnor` itself. Without `--yes` a run whose input is piped is refused, as
  // the ExitStatuses cases show.
  args.insert(args.end(), {"--yes", "--port", "1", "--json"});
  return run_velnor(dir, args, options);
}

// Takes one chip through its life in a fixed order: identify, program, verify, read, erase, lock.
// Each step starts from the contents the one before left in the state file, so steps cannot be
// moved or dropped alone.
TEST(Commands, EachCommandOnEachChip) {
  for (const Chip& chip : chips) {
    SCOPED_TRACE(chip.name);
    // A new folder for each chip, so that no chip starts from the state file of another with a
    // different size.
    TempDir dir;
    RunOptions options;
    options.board = board_for(chip);
    const Bytes image = full_image(chip.size);
    dir.write("image.hex", hex_of(image));

    json id = json_of(velnor(dir, {"id"}, options));
    EXPECT_EQ(id["device"], chip.name);
    EXPECT_EQ(id["result"], "passed");

    Outcome run = velnor(dir, {"program", "image.hex"}, options);
    // The checks that follow compare against what this run programmed, so a failure here ends the
    // test instead of giving a string of misleading ones.
    ASSERT_EQ(run.status, 0) << run.err;
    json result = json_of(run);
    // The count can equal the chip's size only because the image has no FF byte, the value an
    // erased location already holds.
    EXPECT_EQ(result["bytes_programmed"], chip.size);
    EXPECT_EQ(result["differing"], 0);
    EXPECT_EQ(chip_memory(dir, chip.size), as_text(image));

    EXPECT_EQ(velnor(dir, {"verify", "image.hex"}, options).status, 0);
    run = velnor(dir, {"read", "back.bin"}, options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(dir.read("back.bin"), as_text(image));
    // The chip read back after program, and read again: its figures and the file's agree.
    EXPECT_EQ(json_of(run)["chip_crc32"], result["chip_crc32"]);
    EXPECT_EQ(result["chip_crc32"], result["file_crc32"]);

    // `blank` reports by its exit status: 1 for a chip with contents, 0 after the erase below. All
    // locations differ, as none of the image is FF.
    run = velnor(dir, {"blank"}, options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(json_of(run)["differing"], chip.size);
    EXPECT_EQ(velnor(dir, {"erase"}, options).status, 0);
    EXPECT_EQ(velnor(dir, {"blank"}, options).status, 0);
    EXPECT_EQ(chip_memory(dir, chip.size), std::string(chip.size, '\xFF'));

    // Lock bit 2 makes every read give FF: a verify of the image then fails.
    EXPECT_EQ(velnor(dir, {"program", "image.hex", "--lock", "1"}, options).status, 0);
    // Lock bit 1 was already set by the `program --lock 1` above, so this also shows that `both`
    // is accepted on a partly locked chip and reports the two bits.
    run = velnor(dir, {"lock", "both"}, options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(json_of(run)["lock_bits"], json::array({1, 2}));
    EXPECT_EQ(velnor(dir, {"verify", "image.hex"}, options).status, 1);
  }
}

// srec_cat writes the HEX and S-record files: what another tool makes, the suite reads.
TEST(Commands, ProgramFromHexSrecordAndBinaryGivesTheSameChip) {
  TempDir dir;
  const Bytes image = full_image(2048, 7);
  dir.write("image.bin", as_text(image));
  const std::string folder = dir.path().string();
  // `srec_cat` has to be on the path. The folder is put in single quotes for the shell, which
  // holds as long as its name has no single quote in it.
  ASSERT_EQ(test_support::run_shell("cd '" + folder + "' && srec_cat image.bin -binary -o image.hex "
                                    "-intel && srec_cat image.bin -binary -o image.s19 -motorola")
                .status,
            0);
  for (const char* file : {"image.hex", "image.s19", "image.bin"}) {
    SCOPED_TRACE(file);
    // The three files hold the same image. Without an erase before each, a run that programmed
    // nothing would still find the right contents left by the file before it.
    ASSERT_EQ(velnor(dir, {"erase"}).status, 0);
    const Outcome run = velnor(dir, {"program", file});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(chip_memory(dir, 2048), as_text(image));
  }
  // Standard input, read by its content as a file is.
  ASSERT_EQ(velnor(dir, {"erase"}).status, 0);
  RunOptions piped;
  // The input is named as a file of the folder and reaches the program as its standard input.
  piped.input = "image.s19";
  const Outcome run = velnor(dir, {"program", "-"}, piped);
  EXPECT_EQ(run.status, 0) << run.err;
  // `-` has no extension to go by, so the format reported can only come from the content.
  EXPECT_EQ(json_of(run)["format"], "srec");
  EXPECT_EQ(chip_memory(dir, 2048), as_text(image));
}

TEST(Commands, ReadToEachFormatReadsBackThroughSrecCat) {
  TempDir dir;
  const Bytes image = full_image(4096, 3);
  dir.write("image.bin", as_text(image));
  RunOptions options;
  // The 4051 is the largest of the three, and its size matches the 4096 byte image.
  options.board = board_for(chips[2]);
  ASSERT_EQ(velnor(dir, {"program", "image.bin"}, options).status, 0);
  const std::string folder = dir.path().string();
  const struct {
    const char* file;
    const char* srec_cat_format;
  } outputs[] = {{"out.hex", "-intel"}, {"out.srec", "-motorola"}, {"out.bin", "-binary"}};
  for (const auto& output : outputs) {
    SCOPED_TRACE(output.file);
    const Outcome run = velnor(dir, {"read", output.file}, options);
    ASSERT_EQ(run.status, 0) << run.err;
    // The reported format is the file's extension without its dot: `out.hex` gives `hex`. That is
    // why the S-record file is called `.srec` here; a name such as `.s19` would not equal the
    // format's name.
    EXPECT_EQ(json_of(run)["format"], fs::path(output.file).extension().string().substr(1));
    // `srec_cat` turns each output back into a plain binary. `again.bin` is written anew for each
    // format, and the ASSERT on the exit status keeps a stale one from being compared.
    ASSERT_EQ(test_support::run_shell("cd '" + folder + "' && srec_cat " + output.file + " " +
                                      output.srec_cat_format + " -o again.bin -binary")
                  .status,
              0);
    EXPECT_EQ(dir.read("again.bin"), as_text(image));
  }
  // Standard output, its format named.
  const Outcome run = run_velnor(dir, {"read", "-", "--format", "hex", "--yes", "--port", "1"}, options);
  EXPECT_EQ(run.status, 0) << run.err;
  // The run above goes without `--json`, so that standard output holds the data alone. It has to
  // match, byte for byte, the file that the first pass of the loop wrote.
  EXPECT_EQ(run.out, dir.read("out.hex"));
}

// A part of the chip read into a text format keeps its addresses, so the file verifies
// against the range it came from and srec_cat puts it back where it was; a binary file
// is the range's bytes alone.
TEST(Commands, ARangeReadKeepsItsAddressesInTextFormats) {
  TempDir dir;
  const Bytes image = full_image(2048, 5);
  dir.write("image.bin", as_text(image));
  ASSERT_EQ(velnor(dir, {"program", "image.bin"}).status, 0);
  const std::string folder = dir.path().string();
  // The first record shows both the address and the split at 16 byte boundaries. From 0x105 to
  // 0x10F is 11 bytes, so the HEX record starts with 0B and 0105. The S-record counts its two
  // address bytes and its checksum as well: 11 + 3 = 14, or 0E.
  const struct {
    const char* file;
    const char* srec_cat_format;
    const char* first_record;
  } outputs[] = {{"part.hex", "-intel", ":0B010500"}, {"part.s19", "-motorola", "S10E0105"}};
  for (const auto& output : outputs) {
    SCOPED_TRACE(output.file);
    ASSERT_EQ(velnor(dir, {"read", output.file, "--range", "0x105-0x11F"}).status, 0);
    EXPECT_NE(dir.read(output.file).find(output.first_record), std::string::npos)
        << dir.read(output.file);
    const Outcome verified = velnor(dir, {"verify", output.file, "--range", "0x105-0x11F"});
    EXPECT_EQ(verified.status, 0) << verified.err;
    // `--range` includes its last address while `-crop` stops before its second one, hence 0x11F
    // there and 0x120 here. The offset moves the data down to 0; without it the binary would begin
    // with 0x105 bytes of filling.
    ASSERT_EQ(test_support::run_shell("cd '" + folder + "' && srec_cat " + output.file + " " +
                                      output.srec_cat_format +
                                      " -crop 0x105 0x120 -offset -0x105 -o again.bin -binary")
                  .status,
              0);
    // 0x11F - 0x105 + 1 = 0x1B, or 27 bytes.
    EXPECT_EQ(dir.read("again.bin"), as_text(image).substr(0x105, 0x1B));
  }
  ASSERT_EQ(velnor(dir, {"read", "part.bin", "--range", "0x105-0x11F"}).status, 0);
  EXPECT_EQ(dir.read("part.bin"), as_text(image).substr(0x105, 0x1B));
}

// Programmed over old contents without an erase: only bits the chip holds at 0 where the
// new file has 1 can differ, and the verify says the chip was not erased.
TEST(Commands, VerifyGivesTheCountTheFirstFewAndTheHint) {
  TempDir dir;
  Bytes old_image(2048, 0xFF);
  // Programming can only turn 1 bits into 0. The old 0F and the new F0 have no 1 bit in common, so
  // each of these 20 locations ends as 0F & F0 = 00, while the rest stay FF in both images.
  for (std::size_t a = 0; a < 20; ++a) old_image[a] = 0x0F;
  Bytes new_image(2048, 0xFF);
  for (std::size_t a = 0; a < 20; ++a) new_image[a] = 0xF0;
  dir.write("old.bin", as_text(old_image));
  dir.write("new.bin", as_text(new_image));
  ASSERT_EQ(velnor(dir, {"program", "old.bin"}).status, 0);
  const Outcome run = velnor(dir, {"program", "new.bin", "--no-erase"});
  EXPECT_EQ(run.status, 1);
  const json result = json_of(run);
  EXPECT_EQ(result["differing"], 20);
  // Only the first 8 of the 20 differences are listed, which leaves the `and 12 more` looked for
  // below. The ASSERT also guards the index in the next line, since `result` is const and cannot
  // grow an element.
  ASSERT_EQ(result["first_differing"].size(), 8u);
  EXPECT_EQ(result["first_differing"][0], json({{"address", 0}, {"expected", 0xF0}, {"chip", 0x00}}));
  EXPECT_NE(run.err.find("  0000H  file F0  chip 00\n"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("and 12 more"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("the chip was not erased"), std::string::npos) << run.err;

  // A difference the other way has no such cause.
  dir.write("other.bin", std::string(2048, '\x00'));
  const Outcome other = velnor(dir, {"verify", "other.bin"});
  EXPECT_EQ(other.status, 1);
  // The chip now holds 00 in the first 20 locations, which match the file of zeros, and FF in the
  // other 2028. There the chip has 1 where the file has 0, which a missing erase cannot explain.
  EXPECT_EQ(json_of(other)["differing"], 2048 - 20);
  EXPECT_EQ(other.err.find("not erased"), std::string::npos) << other.err;
}

TEST(Commands, AMisnamedDeviceStopsBeforeTheEraseUnlessForced) {
  TempDir dir;
  RunOptions options;
  options.board = board_for(chips[2]);  // an AT89C4051 in the socket
  dir.write("old.bin", as_text(full_image(4096, 5)));
  dir.write("new.bin", as_text(full_image(2048, 6)));
  ASSERT_EQ(velnor(dir, {"program", "old.bin"}, options).status, 0);
  // The whole state file is kept, not only the code memory, so the comparison after the refused
  // run catches any change to it.
  const std::string before = dir.read("chip.state");

  Outcome run = velnor(dir, {"program", "new.bin", "--device", "2051"}, options);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("the chip is an AT89C4051, not the AT89C2051 --device names"),
            std::string::npos) << run.err;
  // The order is the point of the test: a mismatch noticed after the erase would already have cost
  // the chip its contents. The message about erasing must therefore be absent as well as the state
  // unchanged.
  EXPECT_EQ(run.err.find("Erasing"), std::string::npos) << run.err;
  EXPECT_EQ(dir.read("chip.state"), before);

  run = velnor(dir, {"program", "new.bin", "--device", "2051", "--force"}, options);
  EXPECT_EQ(run.status, 0) << run.err;
  // With `--force` the result carries the device that was named, not the one in the socket, and
  // the 2048 byte limit follows from it.
  EXPECT_EQ(json_of(run)["device"], "AT89C2051");
  EXPECT_EQ(chip_memory(dir, 2048), dir.read("new.bin"));
  // Erased whole, programmed as far as the named device reaches.
  EXPECT_EQ(chip_memory(dir, 4096).substr(2048), std::string(2048, '\xFF'));
}

TEST(Commands, AnEmptySocketIsSaidAsSuchAndNothingIsProgrammed) {
  TempDir dir;
  RunOptions options;
  // No state file is named, as there are no contents to keep between the runs.
  options.board = "sim:clock=virtual,chip=none";
  dir.write("image.bin", "\x01\x02");
  Outcome run = velnor(dir, {"id"}, options);
  EXPECT_EQ(run.status, 1);
  // With no chip to drive the data lines the signature reads as FF FF, and that is what tells an
  // empty socket from an unknown part.
  EXPECT_EQ(json_of(run)["signature"], "FF FF");
  EXPECT_NE(run.err.find("the socket is empty"), std::string::npos) << run.err;

  run = velnor(dir, {"program", "image.bin"}, options);
  EXPECT_EQ(run.status, 1);
  // The refusal has to name both options, since the forced run below needs the two together.
  EXPECT_NE(run.err.find("--device and --force"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("Erasing"), std::string::npos) << run.err;
  // Insisted on, the chip that is not there never becomes ready.
  run = velnor(dir, {"program", "image.bin", "--device", "2051", "--force"}, options);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("did not become ready"), std::string::npos) << run.err;
}

// One command line with the exit status and message it must give. The members with defaults come
// last, so that a row can stop after `says`; a row that sets a later one has to spell out those
// before it.
struct StatusCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  const char* says;  // on standard error
  // A null pointer leaves the board that `RunOptions` starts with; any other value replaces it.
  const char* board = "sim:clock=virtual,chip=2051,state=chip.state";
  bool touches_board = true;  // false: no state file may appear
  // It runs on the same board as the case itself and has to exit with 0. It may leave a state
  // file, so a row that uses it keeps `touches_board` true.
  std::vector<std::string> before = {};  // a command run first
};

TEST(Commands, ExitStatuses) {
  const StatusCase cases[] = {
      {"done", {"id", "--yes", "--port", "1"}, 0, "passed: AT89C2051"},
      {"differs", {"verify", "ones.bin", "--yes", "--port", "1"}, 1, "2 locations differ"},
      {"differs at the default pace", {"verify", "twos.bin", "--yes", "--port", "1"}, 1,
       "in the fast timing, the default; --timing standard is slower and more tolerant",
       nullptr, true, {"program", "ones.bin", "--yes", "--port", "1"}},
      {"not blank", {"blank", "--yes", "--port", "1"}, 1, "2 locations are not blank",
       nullptr, true, {"program", "ones.bin", "--yes", "--port", "1"}},
      {"not ready", {"program", "ones.bin", "--yes", "--port", "1"}, 1, "did not become ready",
       "sim:clock=virtual,chip=2051,fault=busy,state=chip.state"},
      {"another signature", {"id", "--device", "1051", "--yes", "--port", "1"}, 1,
       "not the AT89C1051"},
      {"unknown command", {"progam", "ones.bin"}, 2, "did you mean 'program'?", nullptr, false},
      {"unknown option", {"verify", "ones.bin", "--forse"}, 2, "did you mean '--force'?",
       nullptr, false},
      {"no FILE", {"program", "--yes"}, 2, "FILE missing", nullptr, false},
      {"bad lock bits", {"lock", "3", "--yes"}, 2, "give 1, 2 or both", nullptr, false},
      {"piped standard input", {"id", "--port", "1"}, 2, "Give --yes", nullptr, false},
      {"missing file", {"program", "none.hex", "--yes", "--port", "1"}, 2,
       "none.hex: cannot be read: No such file or directory", nullptr, false},
      {"a folder", {"program", ".", "--yes", "--port", "1"}, 2, "Is a directory", nullptr, false},
      {"a FIFO", {"verify", "fifo", "--yes", "--port", "1"}, 2,
       "fifo: cannot be read: It is a FIFO, not a regular file; to read a stream, give -",
       nullptr, false},
      {"an output FIFO", {"read", "fifo", "--yes", "--port", "1"}, 2,
       "fifo: cannot be written: It is a FIFO, not a regular file", nullptr, false},
      {"an output device", {"read", "/dev/full", "--yes", "--port", "1"}, 2,
       "/dev/full: cannot be written: It is a device, not a regular file", nullptr, false},
      {"a record fault", {"program", "bad.hex", "--yes", "--port", "1"}, 2, "bad.hex: Line 1: ",
       nullptr, false},
      {"not the format named", {"program", "ones.bin", "--format", "hex", "--yes", "--port", "1"},
       2, "not an Intel HEX file", nullptr, false},
      {"a HEX name over other content", {"program", "marked.hex", "--yes", "--port", "1"}, 2,
       "marked.hex: the name says Intel HEX, but the file does not start as one does; give "
       "--format bin",
       nullptr, false},
      {"larger than any image", {"verify", "huge.bin", "--yes", "--port", "1"}, 2,
       "huge.bin: the file is longer than 64 KB", nullptr, false},
      {"beyond the device", {"program", "big.bin", "--device", "2051", "--yes", "--port", "1"}, 2,
       "Give --truncate", nullptr, false},
      {"beyond the device, left out", {"program", "big.bin", "--truncate", "--yes", "--port", "1"},
       0, "Warning: 1 data byte lies at or above 2048, the size of the AT89C2051"},
      {"output in a missing folder", {"read", "no/such.hex", "--yes", "--port", "1"}, 2,
       "no/such.hex: cannot be written: No such file or directory", nullptr, false},
      {"no port", {"id", "--yes"}, 3, "give --port 1, 2 or /dev/parportN", nullptr, false},
      {"board not understood", {"id", "--yes", "--port", "1"}, 3, "VELNOR_BOARD=bogus", "bogus",
       false},
      {"no such port", {"id", "--yes", "--port", "/dev/parport9999"}, 2, "--port", nullptr, false},
      // No chip answers, and the board check says why: it is the board, not the chip.
      {"no board, program", {"program", "ones.bin", "--yes", "--port", "1"}, 3,
       "velnor program: unusable: nothing answers on LPT1", "sim:clock=virtual,board=none"},
      {"no board, id", {"id", "--yes", "--port", "1"}, 3, "velnor id: unusable: nothing answers",
       "sim:clock=virtual,board=none"},
      {"no board, check", {"check", "--yes", "--port", "1"}, 3,
       "RDY/BSY: high, as a line nothing drives floats: no reading", "sim:clock=virtual,board=none"},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case: the check for a missing state file would mean nothing if an
    // earlier case could have left one.
    TempDir dir;
    dir.write("ones.bin", "\x01\x01");
    dir.write("twos.bin", "\x02\x02");
    dir.write("bad.hex", ":0100000001FF\n:00000001FF\n");
    // One byte more than the 2048 of an AT89C2051, the smallest excess, which is why the warning
    // speaks of 1 data byte.
    dir.write("big.bin", std::string(2049, '\x01'));
    dir.write("huge.bin", "\x01");
    // The file is extended to 10 MB without writing the data, far past the 64 KB limit, so the
    // case costs little time.
    fs::resize_file(dir / "huge.bin", 10u << 20);
    dir.write("marked.hex", "\xEF\xBB\xBF:00000001FF\n");  // a byte-order mark first
    ::mkfifo((dir / "fifo").c_str(), 0600);
    RunOptions options;
    if (c.board != nullptr) options.board = c.board;
    if (!c.before.empty()) {
      // An ASSERT in the test's body returns from it, so a failure here also skips the cases that
      // follow.
      ASSERT_EQ(run_velnor(dir, c.before, options).status, 0);
    }
    // Nothing opens the other end of the FIFO, so a run that opened it in the ordinary way would
    // block instead of exiting. The FIFO cases depend on the kind of file being checked first.
    const Outcome run = run_velnor(dir, c.args, options);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    if (!c.touches_board) {
      // The simulator's state file serves as the witness: a refusal that came only after the board
      // was in use would leave one behind.
      EXPECT_FALSE(fs::exists(dir / "chip.state"));
    }
  }
}

// Each command's help is its own: its usage line, its options and no other command's, its
// exit statuses; `velnor help COMMAND` gives the same, `velnor help` every command.
TEST(Commands, EachCommandHasItsOwnHelp) {
  // `lacks` holds text that belongs to other commands, which catches a help that prints the whole
  // list of options for each command. Both lists are searched as plain substrings, so the wording
  // has to match exactly.
  const struct {
    const char* command;
    std::vector<std::string> has;
    std::vector<std::string> lacks;
  } cases[] = {
      {"id", {"Usage: velnor id [options]", "--device", "--port", "--json"},
       {"--format", "--lock", "--repeat", "FILE is"}},
      {"check", {"Usage: velnor check [options]", "check: 0 only for a board that answers"},
       {"--format", "A production run"}},
      {"program", {"Usage: velnor program FILE [options]", "FILE is Intel HEX", "--truncate",
                   "--lock 1|2|both", "--no-erase", "--serial ADDR", "0 every chip passed"},
       {"check: 0"}},
      {"read", {"Usage: velnor read FILE [options]", "--format"}, {"--truncate", "--lock"}},
      {"lock", {"Usage: velnor lock 1|2|both [options]", "Only erase clears them"},
       {"--format", "FILE is"}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const Outcome own = run_velnor(dir, {c.command, "--help"});
    EXPECT_EQ(own.status, 0) << own.err;
    EXPECT_EQ(own.err, "");
    EXPECT_TRUE(own.out.starts_with("Usage: velnor ")) << own.out;
    EXPECT_NE(own.out.find("Exit status of a command: 0 done"), std::string::npos) << own.out;
    for (const std::string& text : c.has) EXPECT_NE(own.out.find(text), std::string::npos) << text;
    for (const std::string& text : c.lacks) EXPECT_EQ(own.out.find(text), std::string::npos) << text;
    const Outcome asked = run_velnor(dir, {"help", c.command});
    EXPECT_EQ(asked.status, 0);
    // The two ways of asking must give identical text, so the checks on `has` and `lacks` hold for
    // `velnor help COMMAND` too.
    EXPECT_EQ(asked.out, own.out);
  }
  const Outcome all = run_velnor(dir, {"help"});
  EXPECT_EQ(all.status, 0);
  // The line break, the two spaces before the name and the space after it tie the match to an
  // entry of the command list. A bare `read` or `lock` could be found inside a sentence.
  for (const char* command : {"id", "check", "blank", "erase", "program", "verify", "read", "lock"})
    EXPECT_NE(all.out.find("\n  " + std::string(command) + " "), std::string::npos) << command;
  // The spelling is wrong on purpose: an unknown name gets a suggestion on standard error, status
  // 2, and nothing on standard output.
  const Outcome mistyped = run_velnor(dir, {"help", "progam"});
  EXPECT_EQ(mistyped.status, 2);
  EXPECT_NE(mistyped.err.find("did you mean 'program'?"), std::string::npos) << mistyped.err;
  EXPECT_EQ(mistyped.out, "");
}

// Images that are not what they seem are refused before the board is touched, in every
// command that takes one.
TEST(Commands, EmptyOrMisleadingImagesAreRefusedBeforeTheBoard) {
  // An image that must be refused, with the text that says why. Only a case that gives `-` as its
  // file names something in `input`.
  struct ImageCase {
    const char* name;
    std::vector<std::string> args;
    const char* says;
    const char* input = "";  // standard input, a file of the folder
  };
  const ImageCase cases[] = {
      {"empty standard input", {"program", "-"}, "standard input gives no data bytes",
       "empty.bin"},
      {"an empty binary", {"program", "empty.bin"}, "empty.bin gives no data bytes"},
      {"the end record alone", {"verify", "end.hex"}, "end.hex gives no data bytes"},
      {"a production run", {"program", "end.hex", "--repeat", "--count", "2"},
       "end.hex gives no data bytes"},
      {"a binary that starts as HEX", {"program", "colon.bin"},
       "colon.bin: Line 1: 0x01 is not a hex digit; the name says binary: give --format bin "
       "to take it as one"},
      {"more than any image file", {"verify", "huge.bin"},
       "huge.bin: the file is longer than 64 KB, the most an image holds"},
      {"two HEX files joined by cat", {"program", "joined.hex"},
       "joined.hex: Line 3: records after the end record at line 2: join the files' data "
       "before the end record"},
      {"S-records after the S9", {"verify", "joined.s19"},
       "joined.s19: Line 3: records after the end record at line 2"},
      {"only FF bytes, as a read-protected chip reads", {"program", "erased.bin"},
       "erased.bin gives only FF bytes, which leave the chip erased: it may be the read of a "
       "read-protected chip. Give --force to program it all the same"},
      {"only FF bytes in a production run", {"program", "erased.bin", "--repeat", "--count", "2"},
       "erased.bin gives only FF bytes"},
  };
  for (const ImageCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("empty.bin", "");
    dir.write("end.hex", ":00000001FF\n");
    // The content starts with the colon of a HEX record while the name says binary. The byte after
    // the colon, 01, is the one the message quotes as no hex digit.
    dir.write("colon.bin", ":\x01\x02");
    dir.write("joined.hex", ":020000000102FB\n:00000001FF\n:020100000304F6\n:00000001FF\n");
    dir.write("joined.s19", "S1050000AA0050\nS9030000FC\nS1050100BB003E\nS9030000FC\n");
    dir.write("erased.bin", std::string(2048, '\xFF'));
    // The comma operator runs the write first, which creates the file, and then gives its path to
    // `resize_file`, which needs an existing file. The shift is done in `uintmax_t` and gives
    // 104857600 bytes.
    fs::resize_file((dir.write("huge.bin", ""), dir / "huge.bin"), std::uintmax_t{100} << 20);
    RunOptions options;
    options.input = c.input;
    // `velnor` supplies the port and `--yes`, so the refusal cannot be for want of those; it has
    // to come from the image.
    const Outcome run = velnor(dir, c.args, options);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(json_of(run)["result"], "refused");
    EXPECT_FALSE(fs::exists(dir / "chip.state"));
  }
  // Given on purpose, such an image is programmed.
  TempDir dir;
  dir.write("erased.bin", std::string(2048, '\xFF'));
  const Outcome forced = velnor(dir, {"program", "erased.bin", "--force"});
  // The image is all FF, which is also what the erased chip holds, so the verify passes and the
  // status is 0.
  EXPECT_EQ(forced.status, 0) << forced.err;
}

// A chip cannot be asked for its lock bits: what it reads says what it may be.
TEST(Commands, WhatMayBeALocksDoingIsSaid) {
  // `before` is a list of commands run in turn on one chip, each of which must succeed; `args` is
  // then judged on what they left. `maybe_locked` is the value expected in the JSON, and when it
  // is false both hints must be missing from standard error.
  struct LockCase {
    const char* name;
    std::vector<std::vector<std::string>> before;
    std::vector<std::string> args;
    int status;
    const char* says;   // empty: neither hint
    bool maybe_locked;
  };
  // These two texts are used twice: as the message a locked case must give and as the one an
  // unlocked case must not. A change of wording in the program has to be made here too, or the
  // checks for absence pass without testing anything.
  constexpr const char* read_protected = "the chip is blank, or read-protected by lock bit 2";
  constexpr const char* locked = "The chip may be locked (lock bit 1 or 2): erase it to clear";
  const LockCase cases[] = {
      {"blank after lock 2", {{"program", "ones.bin"}, {"lock", "2"}}, {"blank"}, 0,
       read_protected, true},
      {"read after lock 2", {{"program", "ones.bin"}, {"lock", "2"}}, {"read", "out.bin"}, 0,
       read_protected, true},
      // The file may be no image of the chip: a warning, said even when quiet.
      {"read after lock 2, quiet", {{"program", "ones.bin"}, {"lock", "2"}},
       {"read", "out.bin", "--quiet"}, 0,
       "Warning: every location reads FF: the chip is blank, or read-protected by lock bit 2, "
       "so out.bin may hold no image of its code.", true},
      {"verify after lock 2", {{"program", "ones.bin"}, {"lock", "2"}}, {"verify", "ones.bin"}, 1,
       locked, true},
      {"programmed over lock 1", {{"program", "ones.bin", "--lock", "1"}},
       {"program", "twos.bin", "--no-erase"}, 1, locked, true},
      {"programmed over, unlocked", {{"program", "ones.bin"}}, {"program", "twos.bin", "--no-erase"},
       1, "the chip was not erased", false},
      {"verify of other contents", {{"program", "ones.bin"}}, {"verify", "twos.bin"}, 1, "", false},
      {"blank, not erased", {{"program", "ones.bin"}}, {"blank"}, 1, "", false},
  };
  for (const LockCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("ones.bin", "\x01\x01");
    // 01 and 02 share no 1 bit. Programmed over the first file without an erase, the second leaves
    // 01 & 02 = 00, which points to the missing erase. Only verified against it, the chip still
    // has 01, with a bit too many as well as one too few, and no such cause is named.
    dir.write("twos.bin", "\x02\x02");
    for (const std::vector<std::string>& before : c.before) ASSERT_EQ(velnor(dir, before).status, 0);
    const Outcome run = velnor(dir, c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    // Searching for an empty string succeeds at position 0, so a case with an empty `says` passes
    // here and is decided by the checks below.
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    if (!c.maybe_locked) {
      EXPECT_EQ(run.err.find(read_protected), std::string::npos) << run.err;
      EXPECT_EQ(run.err.find(locked), std::string::npos) << run.err;
    }
    EXPECT_EQ(json_of(run)["maybe_locked"], c.maybe_locked);
  }
}

// The result line counts the bytes written and, where the verify found some, how many
// did not take; the fast timing is blamed only where no cause has been named.
TEST(Commands, CountsSayWhatTookAndThePaceIsBlamedOnlyForNoNamedCause) {
  // The opening of the remark about the fast timing. It is looked for in each case, and its
  // presence has to equal `blames_pace`, so a remark too many fails just as a missing one does.
  constexpr const char* pace = "These were read in the fast timing";
  const struct {
    const char* name;
    const char* board_fault;  // for the command itself
    std::vector<std::string> before;
    std::vector<std::string> args;
    const char* says;
    // The number expected under `bytes_not_taken`; -1 stands for a JSON null, used for `verify`,
    // which writes no bytes.
    int not_taken;
    bool blames_pace;
  } cases[] = {
      {"all took", "", {}, {"program", "threes.bin"}, "3 bytes programmed,", 0, false},
      {"programming pulses change nothing", ",fault=noprog", {}, {"program", "threes.bin"},
       "3 bytes written, none took, chip CRC-32", 3, false},
      {"over lock bit 1", "", {"program", "ones.bin", "--lock", "1"},
       {"program", "threes.bin", "--no-erase"}, "may be locked", 3, false},
      {"over old contents", "", {"program", "ones.bin"}, {"program", "threes.bin", "--no-erase"},
       "3 bytes written, 2 did not take", 2, false},
      {"some bits off both ways", "", {"program", "ones.bin"}, {"verify", "twos.bin"},
       "2 locations differ", -1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("ones.bin", "\x01\x01");
    dir.write("twos.bin", "\x02\x02");
    // Over a chip programmed with 01 01, the bytes 03 03 01 leave 01 01 01: the first two lack a
    // bit and the third lands on FF and takes, so 2 did not take. With lock bit 1 set nothing
    // changes, the chip stays 01 01 FF, and all 3 differ.
    dir.write("threes.bin", "\x03\x03\x01");
    if (!c.before.empty()) {
      // The preparing command runs with the default options, without the fault, so the chip is
      // programmed properly before the faulty board is used.
      ASSERT_EQ(velnor(dir, c.before).status, 0);
    }
    RunOptions options;
    // The fault is one more comma-separated setting at the end of the default board string, which
    // is why `board_fault` begins with a comma or is empty.
    options.board += c.board_fault;
    const Outcome run = velnor(dir, c.args, options);
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(pace) != std::string::npos, c.blames_pace) << run.err;
    const json not_taken = c.not_taken >= 0 ? json(c.not_taken) : json(nullptr);
    EXPECT_EQ(json_of(run)["bytes_not_taken"], not_taken);
  }
}

// What a command says when it is refused or its board fails, in the suite's own words:
// JSON whenever it was asked for, no words of CLI11's, file names escaped, and no result
// said passed that the board's end of run then fails.
TEST(Commands, MessagesSayWhatWentWrongInTheSuitesOwnWords) {
  // A message that must appear and one that must not. `never` must not be empty, because an empty
  // string is found in any text and the case would always fail; an empty `says` is allowed and
  // asks for nothing.
  struct MessageCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* says;   // on standard error
    const char* never;  // on standard error
    // Changes the folder or the options just before the run, for cases that the arguments alone
    // cannot bring about. When it is left empty the loop skips it, since calling an empty
    // `std::function` throws.
    std::function<void(const TempDir&, RunOptions&)> setup = {};
    bool json = false;  // one refused object on standard output
  };
  const MessageCase cases[] = {
      {"--json with a value refused", {"id", "--json", "--port", "3"}, 2, "--port 3: give 1",
       "\n\n", {}, true},
      {"--json with an unknown option", {"id", "--bogus", "--json"}, 2, "unknown option '--bogus'",
       "\n\n", {}, true},
      {"--json without FILE", {"program", "--json"}, 2, "FILE missing", "\n\n", {}, true},
      {"an option after --", {"program", "--", "-x.hex", "--yes"}, 2,
       "'--yes' is one word too many (every word after -- is an operand)", "did you mean"},
      {"an option twice", {"id", "--yes", "--device", "2051", "--device", "4051"}, 2,
       "--device is given more than once.", "At Most"},
      {"a value missing", {"id", "--yes", "--device"}, 2,
       "--device needs a value: give auto, 1051, 2051 or 4051.", "required"},
      {"--quiet", {"id", "--yes", "--port", "1", "--quiet"}, 0, "", "simulated board"},
      {"a name with an escape sequence", {"program", "x\x1b]0;t\a.hex", "--yes", "--port", "1"},
       2, "x\\033]0;t\\a.hex: cannot be read: No such file or directory", "\x1b"},
      {"a state file that cannot be kept", {"program", "ones.bin", "--yes", "--port", "1"}, 3,
       "velnor program: unusable: cannot write the simulator's state file chip.state: "
       "Permission denied",
       "passed",
       [](const TempDir& dir, RunOptions&) {
         // The state has to be a valid one, so that the run gets as far as saving it. Mode 0444
         // leaves the file readable, so it is the write that is refused, and no `passed` may have
         // been printed before that.
         dir.write("chip.state", dir.read("blank.state"));
         ::chmod((dir / "chip.state").c_str(), 0444);
       }},
      // A trace goes where any output may, and nowhere else.
      {"a trace into a device", {"id", "--yes", "--port", "1"}, 3,
       "velnor id: unusable: VELNOR_TRACE=/dev/full: cannot create the trace file (It is a "
       "device, not a regular file)",
       "Signature", [](const TempDir&, RunOptions& options) { options.trace = "/dev/full"; }},
      {"a trace of a FIFO's name, which would hold the open", {"id", "--yes", "--port", "1"}, 3,
       "trace.fifo: cannot create the trace file (It is a FIFO, not a regular file)", "Signature",
       [](const TempDir& dir, RunOptions& options) {
         ::mkfifo((dir / "trace.fifo").c_str(), 0600);
         options.trace = "trace.fifo";
       }},
      {"a trace past the file size limit", {"blank", "--yes", "--port", "1"}, 3,
       "the trace could not be written whole (File too large)", "disk full",
       [](const TempDir&, RunOptions& options) {
         options.trace = "trace.txt";
         // The trace reaches 4096 bytes long before `blank` has been through the chip. The write
         // then fails with the system's `File too large`, and the message must give that cause and
         // not a full disk.
         options.file_size_limit = 4096;
       }},
  };
  // One erase makes a state file of a blank chip, which is then copied for each case.
  TempDir blank;
  ASSERT_EQ(run_velnor(blank, {"erase", "--yes", "--port", "1"}).status, 0);
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("ones.bin", "\x01\x01");
    // Stored under another name, so that a case starts without a chip state unless its `setup`
    // copies this one into place.
    dir.write("blank.state", blank.read("chip.state"));
    RunOptions options;
    if (c.setup) c.setup(dir, options);
    const Outcome run = run_velnor(dir, c.args, options);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(c.never), std::string::npos) << run.err;
    if (c.json) {
      const json object = json_of(run);
      EXPECT_EQ(object["result"], "refused");
      EXPECT_EQ(object["exit_status"], 2);
      // The JSON has to carry the same explanation as standard error, so a caller that reads only
      // the object learns the cause.
      EXPECT_NE(object["message"].get<std::string>().find(c.says), std::string::npos);
    }
  }
}

// An output the folder's sticky bit keeps from being replaced is refused before the chip
// is read, not after.
TEST(Commands, AReadBlockedByAStickyFolderStopsBeforeTheBoard) {
  // Only root may give a file to another user and then run the program as a third one; for other
  // users the test is skipped, not failed.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to make another user's file and run as a third";
  TempDir dir;
  ::chmod(dir.path().c_str(), 01777);
  // The folder, mode 1777, lets any user create files, and the output, mode 0666, can be written
  // by any user. The sticky bit alone stands in the way: in such a folder only the owner of the
  // file or of the folder, or root, may rename over or remove a file. A check of the write
  // permission by itself would find nothing wrong.
  dir.write("out.hex", "old");
  ::chown((dir / "out.hex").c_str(), 65534, 65534);
  ::chmod((dir / "out.hex").c_str(), 0666);
  // The program is started through `setpriv`, so the board is set in the command and not through
  // `RunOptions`. `VELNOR_PATH` has to be a string literal, as it is joined to its neighbours, and
  // user 65533 must be able to run what it names. The shell's own status would be that of `echo`,
  // so the program's status is printed and looked for in the output.
  const test_support::ShellRun run = test_support::run_shell(
      "cd '" + dir.path().string() + "' && VELNOR_BOARD=sim:clock=virtual,chip=2051,"
      "state=chip.state setpriv --reuid=65533 --regid=65533 --clear-groups " VELNOR_PATH
      " read out.hex --yes --port 1 </dev/null 2>&1; echo status $?");
  EXPECT_NE(run.output.find("velnor read: refused: out.hex: cannot be written: Operation not "
                            "permitted: it is another user's, in a folder with the sticky bit"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("status 2"), std::string::npos) << run.output;
  // No word of reading means that the refusal came before the chip was used, and the old content
  // below shows that the output was left alone.
  EXPECT_EQ(run.output.find("Reading"), std::string::npos) << run.output;
  EXPECT_EQ(dir.read("out.hex"), "old");
}

// The data --truncate leaves out is warned of once, in the loads' one wording, whether or
// not --device names the chip before the board is touched.
TEST(Commands, TheTruncateWarningIsSaidOnce) {
  TempDir dir;
  dir.write("big.bin", std::string(2049, '\x01'));
  // The order matters: both runs share the folder, and `verify` passes because `program` has just
  // put the file's first 2048 bytes on the chip. The first run learns the size from the board, the
  // second from `--device`.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"program", "big.bin", "--truncate"},
        std::vector<std::string>{"verify", "big.bin", "--truncate", "--device", "2051"}}) {
    SCOPED_TRACE(args[0]);
    const Outcome run = velnor(dir, args);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string warning =
        "\nWarning: 1 data byte lies at or above 2048, the size of the AT89C2051: they are "
        "not programmed (--truncate).\n";
    const std::size_t at = run.err.find(warning);
    EXPECT_NE(at, std::string::npos) << run.err;
    // `warning` begins with a line break, so its W is at `at + 1`. Starting from `at + 2` skips
    // this warning and finds a later one, whatever its wording.
    EXPECT_EQ(run.err.find("Warning", at + 2), std::string::npos) << run.err;
  }
}

TEST(Commands, AReadThatCannotBeWrittenWholeKeepsTheOldFile) {
  TempDir dir;
  dir.write("out.bin", "old");
  // The link's target is relative, so it resolves inside the folder; it may be created before the
  // file it points to.
  fs::create_symlink("target.bin", dir / "link.bin");
  dir.write("target.bin", "target");
  RunOptions options;
  options.file_size_limit = 1000;  // less than the 2048 bytes of the chip
  Outcome run = velnor(dir, {"read", "out.bin"}, options);
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("out.bin: cannot be written: File too large"), std::string::npos) << run.err;
  // The old content can only survive if the new data is not written straight into the existing
  // file.
  EXPECT_EQ(dir.read("out.bin"), "old");
  // A link in the output's place is replaced; the file it points to is left alone.
  run = velnor(dir, {"read", "link.bin"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(fs::is_symlink(dir / "link.bin"));
  EXPECT_EQ(dir.read("link.bin").size(), 2048u);
  EXPECT_EQ(dir.read("target.bin"), "target");
  // The complete list of names shows that neither the failed read nor the successful one left a
  // temporary file behind.
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.insert(entry.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"chip.state", "link.bin", "out.bin", "target.bin"}));
}

// A file's name is the user's bytes, UTF-8 or not: --json says it with the odd bytes
// replaced, and the command's status stays its own.
TEST(Commands, JsonOfAFileNameThatIsNotUtf8) {
  TempDir dir;
  // The hex escape ends at the dot, which is no hex digit. A name that went on with a letter from
  // a to f or a digit would need the literal split in two.
  dir.write("\xFF.bin", "\x01\x02");
  const Outcome run = velnor(dir, {"program", "\xFF.bin"});
  EXPECT_EQ(run.status, 0) << run.err;
  // EF BF BD is U+FFFD, the replacement character, in UTF-8. The name is altered only in the
  // report: the program still opened the file by its real bytes, as the status 0 above shows.
  EXPECT_EQ(json_of(run)["file"], "\xEF\xBF\xBD.bin");
}

// Stopped in the middle of its loop over the chip, a command releases the chip (the
// last word on port B is 80), writes no output and ends with 128 + the signal.
TEST(Commands, ASignalMidwayReleasesTheChipAndLeavesNoOutput) {
  // Each command is run twice: once to its end, to find from the trace where its loop lies, and
  // once interrupted at that place. The markers are matched against the trace's text, so they
  // change with the sequence of port writes.
  const struct {
    const char* command;
    const char* marker;  // the trace line that starts the loop
  } cases[] = {{"program", "outb 0378 89"}, {"read", "outb 0378 72"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // The string conversion makes this a comparison of contents; two `const char*` would be
    // compared by address. `program` reads its file and `read` creates one.
    const std::string file = std::string(c.command) == "read" ? "out.hex" : "image.bin";
    const std::vector<std::string> args{c.command, file, "--yes", "--port", "1"};
    RunOptions options;
    options.trace = "trace.txt";
    // The same run to its end says where its loop starts.
    TempDir reference;
    reference.write("image.bin", as_text(full_image(2048)));
    ASSERT_EQ(run_velnor(reference, args, options).status, 0);
    // The place is counted in port accesses, not in time, so the interruption does not depend on
    // the speed of the machine. It holds for the second run because that one has the same
    // arguments and starts from the same files.
    const std::uint64_t midway = access_after(reference.read("trace.txt"), c.marker, 1, 1000);
    TempDir dir;
    dir.write("image.bin", as_text(full_image(2048)));
    const Outcome run = run_velnor_interrupted(dir, args, options, midway, SIGINT);
    const std::string trace = dir.read("trace.txt");
    // 128 + 2, the number of SIGINT.
    EXPECT_EQ(run.status, 130) << run.err;
    EXPECT_NE(run.err.find("interrupted: stopped by signal 2"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("the chip was released"), std::string::npos) << run.err;
    // An interruption must not be reported as a fault of the board as well.
    EXPECT_EQ(run.err.find("protocol fault"), std::string::npos) << run.err;
    const std::size_t last = trace.rfind(" outb 0378 ");
    // Needed before the next line: `npos + 11` would wrap around to 10 and read two characters
    // from the start of the trace.
    ASSERT_NE(last, std::string::npos);
    // The text searched for is 11 characters long, counting its spaces, so the two hex digits of
    // the value written start at `last + 11`.
    EXPECT_EQ(trace.substr(last + 11, 2), "80") << trace.substr(last, 40);
    EXPECT_FALSE(fs::exists(dir / "out.hex"));
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++files;
    // The count would show a temporary output left by the interrupted `read`. The image is written
    // for both commands, though `read` does not use it, so the same number holds for each.
    EXPECT_EQ(files, 3u);  // image.bin, the trace, the chip's state
  }
}

}  // namespace
}  // namespace velnor::commands::testing
