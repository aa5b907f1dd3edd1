// VELNOR_TIMING and the clocks' waits finer than a millisecond.
#include <gtest/gtest.h>

#include <string>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/real_clock.h"
#include "platform/timing_setting.h"

namespace velnor::platform {
namespace {

using namespace std::chrono_literals;

TEST(TimingSetting, AcceptedFormsAndTheRefusal) {
  EXPECT_EQ(parse_timing_setting(nullptr), TimingProfile::standard);
  EXPECT_EQ(parse_timing_setting(""), TimingProfile::standard);
  EXPECT_EQ(parse_timing_setting("standard"), TimingProfile::standard);
  EXPECT_EQ(parse_timing_setting("fast"), TimingProfile::fast);
  for (const char* bad : {"FAST", "fast ", "quick", "standard,fast", "1"}) {
    SCOPED_TRACE(bad);
    try {
      parse_timing_setting(bad);
      ADD_FAILURE() << "accepted";
    } catch (const BoardError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("VELNOR_TIMING=") + bad +
                                           " is not understood. Accepted forms: standard, fast.");
    }
  }
}

// A clock that keeps milliseconds only.
class MillisecondClock final : public Clock {
 public:
  void delay(unsigned milliseconds) override { asked.push_back(milliseconds); }
  std::chrono::nanoseconds now() override { return {}; }
  std::vector<unsigned> asked;
};

TEST(FinerWaits, AMillisecondClockRoundsTheWaitUp) {
  MillisecondClock clock;
  clock.delay_for(5us);
  clock.delay_for(1ms);
  clock.delay_for(1001us);
  clock.delay_for(0ns);
  EXPECT_EQ(clock.asked, (std::vector<unsigned>{1, 1, 2}));
}

TEST(FinerWaits, VirtualClockAdvancesByExactlyTheWait) {
  VirtualClock clock;
  clock.delay_for(5us);
  clock.delay_for(200ns);
  clock.delay_for(-3us);
  EXPECT_EQ(clock.now(), 5200ns);
}

// The real clock's short waits are spun whole; at most a few of them, so the test
// stays quick whatever the machine.
TEST(FinerWaits, RealClockNeverWaitsLessThanAsked) {
  RealClock clock;
  for (const auto wait : {1us, 5us, 20us, 300us}) {
    const auto t0 = clock.now();
    clock.delay_for(wait);
    EXPECT_GE(clock.now() - t0, wait);
  }
}

}  // namespace
}  // namespace velnor::platform
