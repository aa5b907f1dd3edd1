/*
 * Maps the setting's text to a timing profile by exact, case-sensitive match, so "Fast" is
 * refused.
 */
#include "platform/timing_setting.h"

#include <string>

#include "platform/error.h"

namespace velnor::platform {

TimingProfile parse_timing_setting(const char* setting) {
  // A std::string must not be built from null, so null becomes empty text first.
  const std::string text = setting == nullptr ? std::string() : std::string(setting);
  if (text.empty() || text == "standard") return TimingProfile::standard;
  if (text == "fast") return TimingProfile::fast;
  throw BoardError("VELNOR_TIMING=" + text + " is not understood. Accepted forms: " +
                   accepted_timings + ".");
}

}  // namespace velnor::platform
