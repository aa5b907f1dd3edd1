// The repair bench on the simulated board: every difference with its runs and cause, the
// hex views beside hexdump -C, ranges, fill, checksums without a chip, one chip's serial.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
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

std::string as_text(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

// Seeded bytes with no FF, so that each is programmed.
Bytes pattern(std::size_t size, unsigned seed) {
  Bytes bytes(size);
  unsigned value = seed;
  for (std::uint8_t& byte : bytes) {
    value = value * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>((value >> 16) % 0xFF);
  }
  return bytes;
}

// A simulated AT89C2051 holding `code`, with the state file's lock byte.
std::string chip_state(const Bytes& code, std::uint8_t locks = 0) {
  return as_text(code) + "VLNRSIM12051" + std::string(1, static_cast<char>(locks)) +
         std::string(3, '\0');
}

Outcome velnor(const TempDir& dir, std::vector<std::string> args, const RunOptions& options = {}) {
  args.insert(args.end(), {"--yes", "--port", "1"});
  return run_velnor(dir, args, options);
}

std::string shell_out(const TempDir& dir, const std::string& command) {
  const auto run = test_support::run_shell("cd '" + dir.path().string() + "' && " + command);
  EXPECT_EQ(run.status, 0) << command;
  return run.output;
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The bench's four usual faults, each left in the chip as it would be found, against one
// file (a pattern at 0100H-03FFH): the listing, the runs, the cause.
TEST(Bench, VerifyGivesEachDifferenceItsRunsAndTheCause) {
  Bytes file(2048, 0xFF);
  const Bytes data = pattern(0x300, 4);
  std::copy(data.begin(), data.end(), file.begin() + 0x100);
  file[0x100] = 0x5A;
  struct Case {
    const char* name;
    std::function<void(Bytes&)> make;  // the chip, from the file
    std::uint8_t locks;
    int differing;
    json runs;
    const char* cause;
    std::vector<std::string> says;  // on standard error
  };
  const Case cases[] = {
      {"not erased", [](Bytes& chip) { for (std::size_t a = 0x200; a < 0x210; ++a) chip[a] &= 0x0F; }, 0,
       -1, nullptr, "not_erased",
       {"the chip was not erased", "stuck at 0"}},
      {"stuck bits",
       [](Bytes& chip) {
         chip[0x100] |= 0x20;
         chip[0x180] ^= 0x01;
         chip[0x181] ^= 0x80;
       },
       0, 3,
       json::array({{{"start", 0x100}, {"end", 0x100}, {"count", 1}, {"chip", 0x7A}},
                    {{"start", 0x180}, {"end", 0x181}, {"count", 2}, {"chip", nullptr}}}),
       "single_bits",
       {"\n  0100H  file 5A  chip 7A  bit 5 stuck at 1\n", "\n  0180H-0181H: 2 locations\n    0180H  file ",
        "3 differing locations in 2 runs. Each differing location is one bit off", "weak or worn cell"}},
      {"not programmed: 300 locations",
       [](Bytes& chip) { std::fill(chip.begin() + 0x200, chip.begin() + 0x32C, 0xFF); }, 0, 300,
       json::array({{{"start", 0x200}, {"end", 0x32B}, {"count", 300}, {"chip", 0xFF}}}),
       "not_programmed",
       {"\n  0200H-032BH: 300 locations, chip all FF\n    0200H  file ",
        "\n    032BH  file ", "300 differing locations in 1 run. Every differing location reads FF",
        "300 locations differ from the file"}},
      {"locked", [](Bytes&) {}, 2, 0x300,
       json::array({{{"start", 0x100}, {"end", 0x3FF}, {"count", 0x300}, {"chip", 0xFF}}}),
       "not_programmed", {"lock bit 2 is set"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("file.bin", as_text(file));
    Bytes chip = file;
    c.make(chip);
    dir.write("chip.state", chip_state(chip, c.locks));
    const Outcome run = velnor(dir, {"verify", "file.bin", "--all", "--json"});
    EXPECT_EQ(run.status, 1) << run.err;
    const json result = json_of(run);
    EXPECT_EQ(result["cause"], c.cause);
    EXPECT_EQ(result["first_differing"].size(), result["differing"].get<std::size_t>());
    if (c.differing >= 0) {
      EXPECT_EQ(result["differing"], c.differing);
      EXPECT_EQ(result["runs"], c.runs);
    }
    for (const std::string& says : c.says) EXPECT_TRUE(has(run.err, says)) << says << "\n" << run.err;
    // Each listed location has its line, the cap after --max.
    const Outcome capped = velnor(dir, {"verify", "file.bin", "--max", "2", "--json"});
    EXPECT_EQ(json_of(capped)["first_differing"].size(), 2u);
    EXPECT_EQ(json_of(capped)["runs"], result["runs"]);
    EXPECT_TRUE(has(capped.err, "  and " + std::to_string(result["differing"].get<int>() - 2) +
                                    " more\n"))
        << capped.err;
  }
}

// The view is hexdump -C's byte for byte, of a file in each format, of standard input, of
// a range, and of the chip beside its read-back.
TEST(Bench, DumpIsHexdumpsCanonicalView) {
  TempDir dir;
  const fs::path blink = fs::path(std::getenv("VELNOR_SOURCE_DIR")) / "examples" / "blink.hex";
  fs::copy_file(blink, dir / "blink.hex");
  // Repeated lines, to collapse, and a last line part full.
  Bytes image = pattern(1000, 9);
  std::fill(image.begin() + 0x40, image.begin() + 0x100, 0x00);
  std::fill(image.begin() + 0x200, image.begin() + 0x260, 'A');
  dir.write("image.bin", as_text(image));
  shell_out(dir, "srec_cat blink.hex -intel -o blink.bin -binary && "
                 "srec_cat image.bin -binary -o image.s19 -motorola && "
                 "srec_cat image.bin -binary -o image.hex -intel");
  const std::string blink_view = shell_out(dir, "hexdump -C blink.bin");
  EXPECT_EQ(velnor(dir, {"dump", "blink.hex"}).out, blink_view);
  const std::string image_view = shell_out(dir, "hexdump -C image.bin");
  EXPECT_TRUE(has(image_view, "\n*\n"));
  for (const char* file : {"image.bin", "image.s19", "image.hex"}) {
    SCOPED_TRACE(file);
    const Outcome run = velnor(dir, {"dump", file});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, image_view);
    EXPECT_FALSE(fs::exists(dir / "chip.state")) << "a file's dump touches no board";
  }
  RunOptions full;
  full.output = "/dev/full";
  const Outcome refused = velnor(dir, {"dump", "image.bin"}, full);
  EXPECT_EQ(refused.status, 2);
  EXPECT_TRUE(has(refused.err, "standard output: cannot be written: No space left")) << refused.err;
  RunOptions piped;
  piped.input = "image.s19";
  EXPECT_EQ(velnor(dir, {"dump", "-"}, piped).out, image_view);
  for (const auto& [range, skip, length] :
       {std::tuple{"0x13+0x145", 0x13, 0x145}, {"1FEH-2FFH", 0x1FE, 0x102}, {"999-999", 999, 1}}) {
    SCOPED_TRACE(range);
    EXPECT_EQ(velnor(dir, {"dump", "image.hex", "--range", range}).out,
              shell_out(dir, "hexdump -C -s " + std::to_string(skip) + " -n " +
                                 std::to_string(length) + " image.bin"));
  }

  // The chip, whole and in part, beside the read-back of the same chip.
  ASSERT_EQ(velnor(dir, {"program", "image.hex"}).status, 0);
  ASSERT_EQ(velnor(dir, {"read", "back.bin"}).status, 0);
  Outcome run = velnor(dir, {"dump"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, shell_out(dir, "hexdump -C back.bin"));
  EXPECT_TRUE(has(run.err, "velnor dump: passed: AT89C2051")) << run.err;
  run = velnor(dir, {"dump", "--range", "0x3F0-0x40F"});
  EXPECT_EQ(run.out, shell_out(dir, "hexdump -C -s 0x3F0 -n 32 back.bin"));
  EXPECT_TRUE(has(run.err, "range 03F0H-040FH")) << run.err;
}

// Side by side, a byte the chip has otherwise is marked in both columns, and a chip that
// differs fails as its verify would.
TEST(Bench, DumpBesideTheChipMarksEachDifferingByte) {
  TempDir dir;
  Bytes file = pattern(2048, 2);
  dir.write("file.bin", as_text(file));
  Bytes chip = file;
  chip[0x11] = 0x7A;
  file[0x11] = 0x5A;
  dir.write("file.bin", as_text(file));
  dir.write("chip.state", chip_state(chip));
  Outcome run = velnor(dir, {"dump", "file.bin", "--chip", "--range", "0x10+16"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_TRUE(has(run.err, "1 location differs from the file")) << run.err;
  EXPECT_EQ(run.out.substr(0, run.out.find('\n')),
            std::string(11, ' ') + "file" + std::string(47, ' ') + "chip");
  const std::string line = run.out.substr(run.out.find('\n') + 1);
  char first[8];
  std::snprintf(first, sizeof first, " %02x*5a ", file[0x10]);
  EXPECT_EQ(line.substr(0, 17), "00000010  " + std::string(first)) << run.out;
  EXPECT_TRUE(has(line, "*7a ")) << run.out;
  EXPECT_EQ(line.find('*', line.find("*7a") + 1), std::string::npos) << "one byte each";
  dir.write("chip.state", chip_state(file));
  run = velnor(dir, {"dump", "file.bin", "--chip"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(has(run.out, "*")) << "no line repeats and none differs";
}

// checksum gives what program's result line gives, for each device, with and without a
// fill, and over a range what read gives of that part of the chip.
TEST(Bench, ChecksumIsTheProgramsResultLineWithoutABoard) {
  TempDir dir;
  // HEX with a gap: the fill goes into it and after the data.
  const Bytes low = pattern(0x80, 5);
  const Bytes high = pattern(0x40, 6);
  dir.write("image.hex", test_support::hex_record(0, std::span(low).first(16)) + "\n" +
                             test_support::hex_record(0x300, std::span(high).first(16)) +
                             "\n:00000001FF\n");
  for (const char* device : {"1051", "2051", "4051"}) {
    RunOptions options;
    options.board = std::string("sim:clock=virtual,chip=") + device + ",state=" + device + ".state";
    for (const std::vector<std::string>& fill :
         {std::vector<std::string>{}, std::vector<std::string>{"--fill", "0x02"}}) {
      SCOPED_TRACE(std::string(device) + (fill.empty() ? "" : " --fill"));
      std::vector<std::string> program{"program", "image.hex", "--json"};
      program.insert(program.end(), fill.begin(), fill.end());
      const Outcome programmed = velnor(dir, program, options);
      ASSERT_EQ(programmed.status, 0) << programmed.err;
      std::vector<std::string> checksum{"checksum", "image.hex", "--device", device, "--json"};
      checksum.insert(checksum.end(), fill.begin(), fill.end());
      const json sums = json_of(velnor(dir, checksum, {}));
      // The chip's own figures, from its read-back, are the file's.
      EXPECT_EQ(sums["file_crc32"], json_of(programmed)["chip_crc32"]);
      EXPECT_EQ(sums["file_sum"], json_of(programmed)["chip_sum"]);
      // The text, for each device at once.
      checksum = {"checksum", "image.hex"};
      checksum.insert(checksum.end(), fill.begin(), fill.end());
      const std::string chip = std::string("AT89C") + device;
      EXPECT_TRUE(has(velnor(dir, checksum).out,
                      chip + "  CRC-32 " + json_of(programmed)["chip_crc32"].get<std::string>() +
                          "  sum " + json_of(programmed)["chip_sum"].get<std::string>() + "\n"));
      EXPECT_EQ(velnor(dir, {"verify", "image.hex"}, options).status, fill.empty() ? 0 : 1);
    }
    const Outcome part = velnor(dir, {"read", "part.bin", "--range", "0x2F8+32", "--json"}, options);
    const json sums = json_of(velnor(dir, {"checksum", "image.hex", "--device", device, "--fill",
                                           "0x02", "--range", "0x2F8+32", "--json"}));
    EXPECT_EQ(sums["file_crc32"], json_of(part)["chip_crc32"]);
    EXPECT_EQ(sums["range"], json({{"start", 0x2F8}, {"end", 0x317}, {"size", 32}}));
    // A chip's command over the same part gives the file's figures of that part alone.
    for (const char* command : {"program", "verify"}) {
      const json run = json_of(velnor(dir, {command, "image.hex", "--fill", "0x02", "--range",
                                            "0x2F8+32", "--json"}, options));
      EXPECT_EQ(run["file_crc32"], sums["file_crc32"]) << command;
      EXPECT_EQ(run["file_sum"], sums["file_sum"]) << command;
    }
  }
  EXPECT_FALSE(fs::exists(dir / "chip.state")) << "the default board of checksum's runs";
}

// A range or fill programs that part and that byte, and a range on the chip found too
// small is refused before anything is read.
TEST(Bench, RangeAndFillProgramThatPartAndThatByte) {
  TempDir dir;
  const Bytes image = pattern(0x200, 8);
  dir.write("image.bin", as_text(image));
  Outcome run = velnor(dir, {"program", "image.bin", "--range", "0x100-0x2FF", "--fill", "0xA5"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(has(run.err, "Warning: image.bin: 256 data bytes lie outside --range 0100H-02FFH"))
      << run.err;
  // The chip was blank: what it held outside the range is FF, and programs nothing.
  EXPECT_TRUE(has(run.err, "range 0100H-02FFH, fill A5, keeps 0000H\u201300FFH and "
                           "0300H\u201307FFH as the chip held it, 512 bytes programmed"))
      << run.err;
  const std::string chip = dir.read("chip.state").substr(0, 2048);
  EXPECT_EQ(chip.substr(0, 0x100), std::string(0x100, '\xFF'));
  EXPECT_EQ(chip.substr(0x100, 0x100), as_text(image).substr(0x100));
  EXPECT_EQ(chip.substr(0x200, 0x100), std::string(0x100, '\xA5'));
  EXPECT_EQ(chip.substr(0x300), std::string(0x500, '\xFF'));

  run = velnor(dir, {"blank", "--range", "0x800+1"});
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_TRUE(has(run.err, "--range 0800H-0800H goes beyond the AT89C2051, which ends at 07FFH; "
                           "nothing was compared"))
      << run.err;
  EXPECT_FALSE(has(run.err, "Checking that the chip is blank")) << run.err;
}

// The chip erase clears the whole chip: a range is programmed with what the chip held
// outside it read first and put back, and said so; --no-erase programs the range alone.
TEST(Bench, ARangeKeepsWhatTheChipHoldsOutsideIt) {
  TempDir dir;
  const Bytes old_code = pattern(2048, 4);
  dir.write("old.bin", as_text(old_code));
  dir.write("patch.bin", std::string(2048, '\x5A'));
  ASSERT_EQ(velnor(dir, {"program", "old.bin"}).status, 0);
  Outcome run = velnor(dir, {"program", "patch.bin", "--range", "0x100-0x2FF", "--json"});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string kept = "keeps 0000H\u201300FFH and 0300H\u201307FFH as the chip held it";
  EXPECT_TRUE(has(run.err, "Reading the chip, as the erase clears all of it: program " + kept))
      << run.err;
  EXPECT_TRUE(has(run.err, "range 0100H-02FFH, " + kept + ", 2048 bytes programmed, every "
                           "location verifies"))
      << run.err;
  EXPECT_EQ(json_of(run)["kept"], json::parse(R"([{"start":0,"end":255,"size":256},)"
                                              R"({"start":768,"end":2047,"size":1280}])"));
  // The figures are the range's, the file's and the chip's alike.
  EXPECT_EQ(json_of(run)["chip_crc32"], json_of(run)["file_crc32"]);
  Bytes expected = old_code;
  std::fill(expected.begin() + 0x100, expected.begin() + 0x300, 0x5A);
  EXPECT_TRUE(dir.read("chip.state").substr(0, 2048) == as_text(expected));

  // Into the range alone: nothing is read first, and the rest was never erased.
  dir.write("patch.bin", std::string(2048, '\x00'));
  run = velnor(dir, {"program", "patch.bin", "--range", "0x7F0+16", "--no-erase", "--json"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(has(run.err, "Reading the chip")) << run.err;
  EXPECT_EQ(json_of(run)["kept"], nullptr);
  std::fill(expected.begin() + 0x7F0, expected.end(), 0x00);
  EXPECT_TRUE(dir.read("chip.state").substr(0, 2048) == as_text(expected));

  // A chip that reads FF outside the range has nothing there to program back.
  ASSERT_EQ(velnor(dir, {"erase"}).status, 0);
  run = velnor(dir, {"program", "patch.bin", "--range", "0x7F0+16"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(has(run.err, "keeps 0000H\u201307EFH as the chip held it, 16 bytes programmed"))
      << run.err;
}

TEST(Bench, OneChipTakesItsSerialNumberWithoutARun) {
  TempDir dir;
  dir.write("image.bin", as_text(pattern(0x100, 3)));
  Outcome run = velnor(dir, {"program", "image.bin", "--serial", "0x7FC:1000", "--json"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(dir.read("chip.state").substr(0x7FC, 4), std::string("\xE8\x03\x00\x00", 4));
  EXPECT_TRUE(has(run.err, ", serial 1000, 260 bytes programmed")) << run.err;
  EXPECT_EQ(json_of(run)["serial"], 1000);
  run = velnor(dir, {"program", "image.bin", "--serial", "0xFE:1", "--serial-bytes", "2"});
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(has(run.err, "give --force to write the serial number over them")) << run.err;
}

// Each refused with status 2 before the board is touched, naming the option and the fault.
TEST(Bench, BadInputIsRefusedBeforeTheBoard) {
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"verify", "image.bin", "--range", "0x300-0x100"},
       "--range 0x300-0x100: END 0100H comes before START 0300H"},
      {{"read", "out.bin", "--range", "0x10+0"}, "--range 0x10+0: the range is empty"},
      {{"dump", "--range", "1-2-3"}, "--range 1-2-3: give START-END"},
      {{"dump", "--range", "0x10-zz"}, "END 'zz' is not a number"},
      {{"blank", "--range", "0x0-0x1000"},
       "--range 0000H-1000H goes beyond the AT89C4051, which ends at 0FFFH; the board was not "
       "touched"},
      {{"blank", "--range", "0x400+1", "--device", "1051"}, "beyond the AT89C1051, which ends at 03FFH"},
      {{"dump", "image.bin", "--range", "0-0x10000"}, "beyond the 64 KB of an image"},
      {{"checksum", "image.bin", "--range", "0x3FF+2", "--device", "1051"}, "beyond the AT89C1051"},
      {{"program", "image.bin", "--fill", "0x100"}, "--fill 0x100: not a byte"},
      {{"program", "image.bin", "--fill", "FF"}, "--fill FF: not a byte"},
      {{"verify", "image.bin", "--all", "--max", "3"}, "--all with --max: give one of them"},
      {{"blank", "--max", "-1"}, "--max -1: give how many"},
      {{"dump", "--chip"}, "--chip shows a FILE beside the chip"},
      {{"dump", "--fill", "0"}, "--fill goes with a FILE"},
      {{"dump", "image.bin", "--chip", "--json"}, "--json would mix"},
      {{"program", "image.bin", "--serial", "0x700:1:2"}, "a STEP goes with --repeat"},
      {{"program", "image.bin", "--serial", "0xFFE:1"}, "lies beyond the AT89C4051"},
      {{"program", "image.bin", "--serial", "0x7FC:1", "--range", "0-0xFF"},
       "lies outside --range 0000H-00FFH"},
      {{"read", "out.bin", "--all"}, "--all is an option of velnor blank"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    TempDir dir;
    dir.write("image.bin", std::string(0x100, '\x01'));
    const Outcome run = velnor(dir, c.args);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_TRUE(has(run.err, c.says)) << run.err;
    EXPECT_FALSE(fs::exists(dir / "chip.state"));
  }
}

}  // namespace
}  // namespace velnor::commands::testing
