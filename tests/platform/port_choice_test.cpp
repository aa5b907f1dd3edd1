// velnor.cfg: only its first character counts.
#include "platform/port_choice.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "tests/platform/config_cases.h"
#include "tests/support/temp_dir.h"

namespace velnor::platform {
namespace {

// Members are built in declaration order, so scratch must stay above settings, whose config path
// is made from it.
class PortChoiceTest : public ::testing::Test {
 protected:
  test_support::TempDir scratch;
  const PortSettings settings{scratch / "velnor.cfg"};
};

TEST_F(PortChoiceTest, FirstCharacterNamesThePort) {
  for (const cases::ConfigCase& c : cases::config_cases()) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's file, so a case without content finds none; removing an absent
    // file is no error.
    std::filesystem::remove(settings.config);
    // The temporary stream closes at the end of the statement, so the bytes are on file before
    // determineport reads them. Empty content still creates a file, which must not count as
    // missing.
    if (c.content) std::ofstream(settings.config, std::ios::binary) << *c.content;
    const PortChoice choice = determineport(settings);
    EXPECT_EQ(choice.config_missing, !c.content);
    EXPECT_EQ(choice.lpt, c.lpt);
  }
}

// Only a regular file is read, and a pipe is not waited on: anything else in its place
// is no configuration file, with the reason for the front end to give.
TEST_F(PortChoiceTest, AnythingButARegularFileIsNoConfiguration) {
  struct Case {
    const char* name;
    void (*make)(const std::filesystem::path& config);
    // Empty where the name leads to nothing, as for no file at all or a dangling link.
    const char* reason;
  };
  const Case cases[] = {
      {"missing", [](const std::filesystem::path&) {}, ""},
      {"a folder", [](const std::filesystem::path& c) { std::filesystem::create_directory(c); },
       "Is a directory"},
      {"a pipe", [](const std::filesystem::path& c) { ::mkfifo(c.c_str(), 0644); },
       "It is a FIFO, not a regular file"},
      {"a device", [](const std::filesystem::path& c) { std::filesystem::create_symlink("/dev/null", c); },
       "It is a device, not a regular file"},
      {"a dangling link", [](const std::filesystem::path& c) { std::filesystem::create_symlink("gone", c); },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No writer opens the pipe, so a blocking open for reading would hang the test here instead of
    // failing it.
    c.make(settings.config);
    const PortChoice choice = determineport(settings);
    EXPECT_TRUE(choice.config_missing);
    EXPECT_EQ(choice.missing_reason, c.reason);
    EXPECT_EQ(choice.lpt, std::nullopt);
    // Frees the name for the next case, since mkfifo and the symlink calls fail on one that
    // exists. A link is removed itself, so /dev/null stays.
    std::filesystem::remove(settings.config);
  }
}

// A port on the command line comes ahead of the file, which is then not read at all.
TEST_F(PortChoiceTest, APortGivenComesAheadOfTheFile) {
  // The file names a different port from the one given below, so lpt2 can only have come from the
  // given name.
  std::ofstream(settings.config) << "1";
  PortSettings given = settings;
  given.given = PortName{Lpt::lpt2};
  const PortChoice choice = determineport(given);
  EXPECT_EQ(choice.lpt, Lpt::lpt2);
  ASSERT_TRUE(choice.given);
  std::filesystem::remove(settings.config);
  // This name holds no Lpt, so lpt stays empty although a port was given. With the file now gone,
  // config_missing must still be false, as the file is not looked at.
  given.given = PortName{std::nullopt, 3};
  EXPECT_FALSE(determineport(given).config_missing);
  EXPECT_EQ(determineport(given).lpt, std::nullopt);
}

TEST(PortName, OneTwoOrAParportDevice) {
  struct Case {
    const char* text;
    std::optional<std::string> named;  // PortName::text(), nullopt: refused
  };
  // After /dev/parport a number of three digits passes (123), while four digits (1000), a leading
  // zero (02), a sign or trailing text are refused.
  const Case cases[] = {
      {"1", "LPT1"},
      {"2", "LPT2"},
      {"/dev/parport0", "/dev/parport0"},
      {"/dev/parport2", "/dev/parport2"},
      {"/dev/parport123", "/dev/parport123"},
      {"3", std::nullopt},
      {"0", std::nullopt},
      {"LPT1", std::nullopt},
      {"", std::nullopt},
      {"/dev/parport", std::nullopt},
      {"/dev/parport02", std::nullopt},
      {"/dev/parport-1", std::nullopt},
      {"/dev/parport1000", std::nullopt},
      {"/dev/parport2x", std::nullopt},
      {"/dev/ttyS0", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto name = parse_port_name(c.text);
    // A refused name compares as nullopt, an accepted one by its text, so "1" must come out as
    // LPT1 and a device path unchanged.
    EXPECT_EQ(name ? std::optional(name->text()) : std::nullopt, c.named) << c.text;
  }
}

}  // namespace
}  // namespace velnor::platform
