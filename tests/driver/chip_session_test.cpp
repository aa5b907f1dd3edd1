// The chip's session: init_programmer at its start and release_chip once, however it ends.
#include "driver/chip_session.h"

#include <stdexcept>

#include "tests/driver/driver_fixture.h"

namespace velnor::driver::testing {
namespace {

const Ops init_ops = Ops{"o 99"} + reset_ops;
const Ops release_ops = {"b 80"};

TEST_F(DriverTest, ASessionReleasesTheChipOnceOnEveryWayOut) {
  {
    const ChipSession chip(driver);
    EXPECT_EQ(bus(), init_ops);
  }
  EXPECT_EQ(bus(), init_ops + release_ops) << "at the end of its scope";

  forget();
  EXPECT_THROW(
      {
        const ChipSession chip(driver);
        throw Stop(2);
      },
      Stop);
  EXPECT_EQ(bus(), init_ops + release_ops) << "on a stop";

  forget();
  {
    ChipSession chip(driver);
    chip.end();
    EXPECT_EQ(bus(), init_ops + release_ops);
    chip.end();
    EXPECT_FALSE(chip.end_quietly());
  }
  EXPECT_EQ(bus(), init_ops + release_ops) << "ended early, then nothing more";
}

// A port that refuses every access from the n-th on, as a board unplugged part way.
class FailingPort final : public platform::PortIo {
 public:
  explicit FailingPort(int accesses) : left_(accesses) {}
  void outb(std::uint16_t, std::uint8_t) override { use(); }
  void outw(std::uint16_t, std::uint16_t) override { use(); }
  std::uint8_t inb(std::uint16_t) override {
    use();
    return 0x01;
  }
  int tried = 0;

 private:
  void use() {
    ++tried;
    if (left_-- <= 0) throw BoardError("the port went away");
  }
  int left_;
};

TEST_F(DriverTest, APortFailureIsQuietAndAFailedStartReleases) {
  FailingPort dying(20);
  driver.attach(&dying);
  {
    ChipSession chip(driver);
    EXPECT_THROW(driver.chip_erase(), BoardError);
    const int at_fault = dying.tried;
    EXPECT_FALSE(chip.end_quietly());
    EXPECT_EQ(dying.tried, at_fault + 1) << "the release is tried";
  }
  EXPECT_EQ(dying.tried, 22) << "and not again at the end of the scope";

  // init_programmer stops at its second write: the release is tried all the same.
  FailingPort failing(1);
  driver.attach(&failing);
  EXPECT_THROW(ChipSession{driver}, BoardError);
  EXPECT_EQ(failing.tried, 3);
}

}  // namespace
}  // namespace velnor::driver::testing
