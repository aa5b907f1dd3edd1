// The command line, word by word: what each command takes, and what is refused with which
// nearest word.
#include "commands/command_line.h"
#include "commands/command_steps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/commands/command_line_cases.h"

namespace velnor::commands {
namespace {

TEST(CommandLine, TakesEachCommandWithItsOwnOptions) {
  Request r = parse_command_line({"program", "--device=4051", "a.s19", "--lock", "both",
                                  "--no-erase", "--port", "/dev/parport2", "--format", "srec"});
  EXPECT_EQ(r.command, Command::program);
  EXPECT_EQ(r.file, "a.s19");
  ASSERT_NE(r.device, nullptr);
  EXPECT_EQ(r.device->name, "4051");
  EXPECT_TRUE(r.lock.bit1 && r.lock.bit2);
  EXPECT_FALSE(r.erase);
  EXPECT_TRUE(r.verify);
  ASSERT_TRUE(r.port);
  EXPECT_EQ(r.port->parport, 2);
  EXPECT_EQ(r.format, image::FileFormat::srec);

  r = parse_command_line({"lock", "2", "--yes", "--device", "auto"});
  EXPECT_EQ(r.command, Command::lock);
  EXPECT_TRUE(!r.lock.bit1 && r.lock.bit2);
  EXPECT_EQ(r.device, nullptr);
  EXPECT_TRUE(r.yes);

  // After "--" a word that looks like an option is the file.
  EXPECT_EQ(parse_command_line({"read", "--", "-x.hex"}).file, "-x.hex");
  EXPECT_EQ(parse_command_line({"verify", "-"}).file, "-");
  EXPECT_TRUE(parse_command_line({"blank", "--help"}).help);

  r = parse_command_line({"program", "a.hex", "--repeat", "--count", "50", "--serial",
                          "0x7FC:1000:2", "--serial-bytes", "2", "--serial-format", "bcd",
                          "--log", "run.jsonl", "--stop-on-fail", "--yes"});
  EXPECT_TRUE(r.repeat && r.stop_on_fail);
  EXPECT_EQ(r.count, 50);
  ASSERT_TRUE(r.serial);
  EXPECT_EQ(r.serial->text(), "07FCH:2:bcd");
  EXPECT_EQ(r.serial->step, 2u);
  EXPECT_EQ(r.log, "run.jsonl");
  EXPECT_EQ(parse_command_line({"check", "--port", "2"}).command, Command::check);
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
    const driver::Timing* timing;
  };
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
    const Request request = parse_command_line(c.args);
    if (c.timing == nullptr) {
      EXPECT_THROW(timing_of(env, request), BoardError);
      continue;
    }
    EXPECT_EQ(timing_of(env, request).name, c.timing->name);
  }
}

TEST(CommandLine, RefusesWithWhatIsWrongAndTheNearestWord) {
  for (const cases::Refusal& c : cases::refusals()) {
    try {
      parse_command_line(c.args);
      ADD_FAILURE() << c.says << ": taken";
    } catch (const UsageError& refused) {
      EXPECT_NE(std::string(refused.what()).find(c.says), std::string::npos) << refused.what();
    }
  }
}

}  // namespace
}  // namespace velnor::commands
