// The command line, word by word: what each command takes, and what is refused with which
// nearest word.
#include "commands/cli/command_line.h"
#include "commands/chip/command_steps.h"
#include "commands/chip/commands.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/commands/command_line_cases.h"

namespace velnor::commands {
namespace {

TEST(CommandLine, TakesEachCommandWithItsOwnOptions) {
  // Mixes the two ways to give a value, "--device=4051" and "--lock both", and puts options on
  // both sides of the file, so neither the form nor the position may matter after the command.
  Request r = parse_command_line({"program", "--device=4051", "a.s19", "--lock", "both",
                                  "--no-erase", "--port", "/dev/parport2", "--format", "srec"});
  EXPECT_EQ(r.command->name, "program");
  EXPECT_EQ(r.file, "a.s19");
  // ASSERT rather than EXPECT, because the next line dereferences the pointer and a null one would
  // crash the run.
  ASSERT_NE(r.device, nullptr);
  EXPECT_EQ(r.device->name, "4051");
  EXPECT_TRUE(r.lock.bit1 && r.lock.bit2);
  EXPECT_FALSE(r.erase);
  // Still true although --no-erase was given: the two steps are switched off separately.
  EXPECT_TRUE(r.verify);
  ASSERT_TRUE(r.port);
  EXPECT_EQ(r.port->parport, 2);
  EXPECT_EQ(r.format, image::FileFormat::srec);

  r = parse_command_line({"lock", "2", "--yes", "--device", "auto"});
  EXPECT_EQ(r.command->name, "lock");
  EXPECT_TRUE(!r.lock.bit1 && r.lock.bit2);
  // "auto" is stored as a null device, not as a device of that name, so code that reads the field
  // has to test it first.
  EXPECT_EQ(r.device, nullptr);
  EXPECT_TRUE(r.yes);

  // After "--" a word that looks like an option is the file.
  EXPECT_EQ(parse_command_line({"read", "--", "-x.hex"}).file, "-x.hex");
  // A lone "-" is an operand even without "--" before it.
  EXPECT_EQ(parse_command_line({"verify", "-"}).file, "-");
  EXPECT_TRUE(parse_command_line({"blank", "--help"}).help);

  r = parse_command_line({"program", "a.hex", "--repeat", "--count", "50", "--serial",
                          "0x7FC:1000:2", "--serial-bytes", "2", "--serial-format", "bcd",
                          "--log", "run.jsonl", "--stop-on-fail", "--yes"});
  EXPECT_TRUE(r.repeat && r.stop_on_fail);
  EXPECT_EQ(r.count, 50);
  ASSERT_TRUE(r.serial);
  // The text holds address, byte count and format but neither start nor step, which is why the
  // step is checked by itself. Fifty numbers from 1000 by 2 end at 1000 + 49 * 2 = 1098, whose
  // four digits fit the two bcd bytes.
  EXPECT_EQ(r.serial->text(), "07FCH:2:bcd");
  EXPECT_EQ(r.serial->step, 2u);
  EXPECT_EQ(r.log, "run.jsonl");
  EXPECT_EQ(parse_command_line({"check", "--port", "2"}).command->name, "check");
  EXPECT_FALSE(parse_command_line({"blank"}).timing);
  EXPECT_EQ(parse_command_line({"verify", "a", "--timing", "standard"}).timing,
            platform::TimingProfile::standard);
  EXPECT_EQ(parse_command_line({"read", "a", "--timing=fast"}).timing,
            platform::TimingProfile::fast);
}

// --timing, else VELNOR_TIMING, else the chip's own pace; a setting that names no profile
// is refused whatever the command line says.
TEST(CommandLine, TheTimingIsTheOptionsElseTheSettingsElseFast) {
  struct Case {
    const char* setting;
    std::vector<std::string> args;
    // Null marks a case where timing_of must throw.
    const driver::Timing* timing;
  };
  // An empty setting counts as unset, and the option wins over a valid setting in both directions.
  const Case cases[] = {
      {nullptr, {"id"}, &driver::fast_timing},
      {"", {"id"}, &driver::fast_timing},
      {"standard", {"id"}, &driver::standard_timing},
      {"fast", {"id", "--timing", "standard"}, &driver::standard_timing},
      {"standard", {"id", "--timing", "fast"}, &driver::fast_timing},
      {"slow", {"id", "--timing", "fast"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting == nullptr ? "unset" : c.setting);
    Environment env;
    env.timing = c.setting;
    // Parsed outside EXPECT_THROW, so the refusal has to come from timing_of, which is what sees
    // the environment.
    const Request request = parse_command_line(c.args);
    if (c.timing == nullptr) {
      EXPECT_THROW(timing_of(env, request), BoardError);
      continue;
    }
    EXPECT_EQ(timing_of(env, request).name, c.timing->name);
  }
}

TEST(CommandLine, TakesARangeInEachFormAndTheBenchOptions) {
  const struct {
    const char* text;
    // Start and length, not start and end. An END is inclusive: 0x100-0x1FF gives 0x1FF - 0x100 +
    // 1 = 0x100 bytes, and 5-5 gives one. The full range has length 0x10000, which 16 bits cannot
    // hold.
    programmer::AddressRange range;
  } ranges[] = {{"0x100-0x1FF", {0x100, 0x100}}, {"100H-1ffh", {0x100, 0x100}},
                {"256+256", {256, 256}},         {"0X7F0+0x10", {0x7F0, 16}},
                {"5-5", {5, 1}},                 {"0-0xFFFF", {0, 0x10000}}};
  for (const auto& c : ranges) {
    SCOPED_TRACE(c.text);
    const Request r = parse_command_line({"read", "a.bin", "--range", c.text});
    ASSERT_TRUE(r.range);
    EXPECT_EQ(*r.range, c.range);
  }
  Request r = parse_command_line({"verify", "a.hex", "--fill", "A5H", "--all"});
  EXPECT_EQ(r.fill, 0xA5);
  // --all and --max fill the same field, which is why the two together are refused. With neither
  // it stays empty, which is different from zero.
  EXPECT_EQ(r.listing, programmer::every_difference);
  EXPECT_FALSE(r.range);
  EXPECT_EQ(parse_command_line({"blank", "--max", "20"}).listing, 20u);
  EXPECT_FALSE(parse_command_line({"blank"}).listing);
  r = parse_command_line({"dump"});
  EXPECT_TRUE(r.file.empty());
  // For dump the operands decide: without a file it reads the chip, with one it needs no board,
  // and --chip beside a file brings the board back in.
  EXPECT_TRUE(needs_board(r));
  EXPECT_FALSE(needs_board(parse_command_line({"dump", "a.hex"})));
  EXPECT_TRUE(needs_board(parse_command_line({"dump", "a.hex", "--chip"})));
  EXPECT_FALSE(needs_board(parse_command_line({"checksum", "a.hex", "--fill", "0"})));
  r = parse_command_line({"program", "a.hex", "--serial", "0x7FC:1000", "--serial-format", "be"});
  ASSERT_TRUE(r.serial);
  // A serial number is accepted for a single chip too; it is a STEP that requires --repeat.
  EXPECT_FALSE(r.repeat);
  EXPECT_EQ(r.serial->start, 1000u);
}

// The options table itself: one row a name, one a job key, each key in a place of its own
// with a type, and every flag's check a flag's.
TEST(CommandLine, TheOptionsTableNamesEachOptionAndJobKeyOnce) {
  std::set<std::string_view> names;
  std::set<std::string_view> keys;
  std::set<int> places;
  for (const Option& option : options()) {
    SCOPED_TRACE(std::string(option.name));
    EXPECT_TRUE(names.insert(option.name).second);
    // Compares addresses, so the lookup must return the table's own row and not an equal copy or
    // an earlier row of the same name.
    EXPECT_EQ(option_named(option.name), &option);
    // Rows without a job key skip the place check, so their job_order may repeat.
    if (option.job_key.empty()) {
      EXPECT_EQ(option.job_type, JobType::none);
      continue;
    }
    EXPECT_TRUE(keys.insert(option.job_key).second);
    EXPECT_TRUE(places.insert(option.job_order).second);
    EXPECT_EQ(option_of_job_key(option.job_key), &option);
    // Holds both ways: a boolean key on an option that takes a value fails, and so does a flag
    // whose key has another type.
    EXPECT_EQ(option.job_type == JobType::boolean, option.flag);
  }
}

// A flag takes the value it is given: --force=false is no --force.
TEST(CommandLine, AFlagTakesTheValueItIsGiven) {
  const struct {
    std::vector<std::string> args;
    // erase and verify are stored as the opposite of their --no- options, so --no-erase=false
    // leaves erase true. The third row must therefore end up equal to the first, which gives no
    // flags.
    bool force, erase, verify, truncate;
  } cases[] = {
      {{"program", "a.hex"}, false, true, true, false},
      {{"program", "a.hex", "--force", "--no-erase", "--no-verify", "--truncate"}, true, false, false, true},
      {{"program", "a.hex", "--force=false", "--no-erase=false", "--no-verify=false", "--truncate=false"},
       false, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Request r = parse_command_line(c.args);
    EXPECT_EQ(r.force, c.force);
    EXPECT_EQ(r.erase, c.erase);
    EXPECT_EQ(r.verify, c.verify);
    EXPECT_EQ(r.truncate, c.truncate);
  }
}

TEST(CommandLine, RefusesWithWhatIsWrongAndTheNearestWord) {
  // The loop keeps the returned vector alive to its end, so c stays valid.
  for (const cases::Refusal& c : cases::refusals()) {
    try {
      parse_command_line(c.args);
      // Reached when the parser accepts the line. It records a failure without throwing, so the
      // remaining rows still run. An exception other than UsageError is not caught here and ends
      // the test.
      ADD_FAILURE() << c.says << ": taken";
    } catch (const UsageError& refused) {
      EXPECT_NE(std::string(refused.what()).find(c.says), std::string::npos) << refused.what();
    }
  }
}

}  // namespace
}  // namespace velnor::commands
