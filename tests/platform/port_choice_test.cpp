// velnor.cfg: only its first character counts.
#include "platform/port_choice.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/platform/config_cases.h"
#include "tests/support/temp_dir.h"

namespace velnor::platform {
namespace {

class PortChoiceTest : public ::testing::Test {
 protected:
  test_support::TempDir scratch;
  const PortSettings settings{scratch / "velnor.cfg"};
};

TEST_F(PortChoiceTest, FirstCharacterNamesThePort) {
  for (const cases::ConfigCase& c : cases::config_cases()) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(settings.config);
    if (c.content) std::ofstream(settings.config, std::ios::binary) << *c.content;
    const PortChoice choice = determineport(settings);
    EXPECT_EQ(choice.config_missing, !c.content);
    EXPECT_EQ(choice.lpt, c.lpt);
  }
}

// A folder opens but gives no first character: read as an empty file.
TEST_F(PortChoiceTest, AFolderInItsPlaceNamesNothing) {
  std::filesystem::create_directory(settings.config);
  const PortChoice choice = determineport(settings);
  EXPECT_FALSE(choice.config_missing);
  EXPECT_EQ(choice.lpt, std::nullopt);
}

}  // namespace
}  // namespace velnor::platform
