// velnor.cfg: only its first character counts.
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "tests/driver/driver_fixture.h"
#include "tests/support/temp_dir.h"

namespace velnor::driver::testing {
namespace {

class ConfigTest : public DriverTest {
 protected:
  test_support::TempDir scratch;
  const std::filesystem::path& dir = scratch.path();
  platform::PortTable table{{0x378, 0x278}};
};

TEST_F(ConfigTest, FirstCharacterChoosesThePort) {
  struct Row {
    const char* name;
    std::optional<std::string> content;  // nullopt: no file
    PortChoice choice;
    int port;
  };
  constexpr int before = 0x3BC;
  const Row rows[] = {
      {"'2' and a line end", "2\n", PortChoice::lpt2, 0x278},
      {"'1' then '2'", "12", PortChoice::lpt1, 0x378},
      {"'1' alone", "1", PortChoice::lpt1, 0x378},
      {"empty", "", PortChoice::none, before},
      {"another character", "3", PortChoice::none, before},
      {"a blank first", " 1", PortChoice::none, before},
      {"missing", std::nullopt, PortChoice::missing, before},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const auto config = dir / "velnor.cfg";
    std::filesystem::remove(config);
    if (r.content) std::ofstream(config, std::ios::binary) << *r.content;
    driver.port = before;
    EXPECT_EQ(driver.determineport(table, config), r.choice);
    EXPECT_EQ(driver.port, r.port);
  }
  EXPECT_TRUE(log.events.empty());
}

TEST_F(ConfigTest, AChosenPortThatIsNotFittedLeavesNoBase) {
  std::ofstream(dir / "velnor.cfg") << '2';
  table.base[1] = 0;
  EXPECT_EQ(driver.determineport(table, dir / "velnor.cfg"), PortChoice::lpt2);
  EXPECT_EQ(driver.port, 0);
  EXPECT_THROW(driver.init_programmer(), NoPortError);
  EXPECT_TRUE(log.events.empty());
}

}  // namespace
}  // namespace velnor::driver::testing
