#pragma once
// VELNOR_BOARD as the program understands it.
#include <string>

namespace velnor::platform {

struct BoardSetting {
  enum class Kind { automatic, ppdev, direct, sim } kind = Kind::automatic;
  std::string sim_options;  // the text after "sim:" (empty for plain "sim")
};

inline constexpr const char* accepted_boards = "auto, ppdev, direct, sim[:key=value,...]";

// Null or empty is auto. Throws BoardError naming the accepted forms.
BoardSetting parse_board_setting(const char* setting);

}  // namespace velnor::platform
