#pragma once
// The power prompts every front end gives around a chip's session, in its own way: before
// init_programmer, the chip goes in with the power off, then the power comes on; after
// release_chip, the power goes off and the chip comes out. The words are the same for all.
#include <string_view>

namespace velnor::programmer {

inline constexpr std::string_view power_off_prompt =
    "Turn the power off and place the device in the socket. Press any key.";
inline constexpr std::string_view power_on_prompt = "Turn the power on. Press any key.";
inline constexpr std::string_view power_down_prompt =
    "Turn the power off and remove the device from the socket. Press any key.";

}  // namespace velnor::programmer
