// velnor.cfg: only its first character counts.
#include <filesystem>
#include <fstream>

#include "tests/driver/config_cases.h"
#include "tests/driver/driver_fixture.h"
#include "tests/support/temp_dir.h"

namespace velnor::driver::testing {
namespace {

class ConfigTest : public DriverTest {
 protected:
  test_support::TempDir scratch;
  // Refers to the path inside scratch, so it must stay declared after it.
  const std::filesystem::path& dir = scratch.path();
  platform::PortTable table{{0x378, 0x278}};
};

TEST_F(ConfigTest, FirstCharacterChoosesThePort) {
  // Differs from both table entries, so a port left alone cannot be mistaken for one that was
  // chosen.
  constexpr int before = 0x3BC;
  for (const cases::ConfigCase& c : cases::config_cases()) {
    SCOPED_TRACE(c.name);
    const auto config = dir / "velnor.cfg";
    // Without this the case with no file would find the one written for the case before it.
    std::filesystem::remove(config);
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // determineport reads it. Binary mode keeps the bytes exact.
    if (c.content) std::ofstream(config, std::ios::binary) << *c.content;
    driver.port = before;
    EXPECT_EQ(driver.determineport(table, config), c.choice);
    EXPECT_EQ(driver.port, c.choice == PortChoice::lpt1   ? table.base[0]
                           : c.choice == PortChoice::lpt2 ? table.base[1]
                                                          : before);
  }
  EXPECT_TRUE(log.events.empty());
}

// A folder opens but gives no first character: read as an empty file.
TEST_F(ConfigTest, AFolderInItsPlaceChoosesNothing) {
  std::filesystem::create_directory(dir / "velnor.cfg");
  driver.port = 0x3BC;
  EXPECT_EQ(driver.determineport(table, dir / "velnor.cfg"), PortChoice::none);
  EXPECT_EQ(driver.port, 0x3BC);
}

TEST_F(ConfigTest, AChosenPortThatIsNotFittedLeavesNoBase) {
  std::ofstream(dir / "velnor.cfg") << '2';
  // A base of 0 in the table means no such port. The choice is still reported as lpt2, but port
  // becomes 0 and init_programmer throws before it touches the bus.
  table.base[1] = 0;
  EXPECT_EQ(driver.determineport(table, dir / "velnor.cfg"), PortChoice::lpt2);
  EXPECT_EQ(driver.port, 0);
  EXPECT_THROW(driver.init_programmer(), NoPortError);
  EXPECT_TRUE(log.events.empty());
}

}  // namespace
}  // namespace velnor::driver::testing
