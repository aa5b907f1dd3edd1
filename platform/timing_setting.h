#pragma once
// VELNOR_TIMING as the program understands it: which table of waits the driver keeps.

namespace velnor::platform {

enum class TimingProfile {
  standard,  // whole-millisecond waits, as the programmer has always timed them
  fast,      // the chip's own pace: the data sheet's minimums with a margin
};

inline constexpr const char* accepted_timings = "standard, fast";

// Null or empty is standard. Throws BoardError naming the accepted forms, so a program
// can refuse the setting before it touches any port.
TimingProfile parse_timing_setting(const char* setting);

}  // namespace velnor::platform
