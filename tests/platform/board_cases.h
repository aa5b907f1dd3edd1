#pragma once
// VELNOR_BOARD values: those the program takes, with the board each names, and some it
// refuses. The board tests run them; the setting's fuzz target starts from them.
#include "platform/board_setting.h"

namespace velnor::platform::cases {

struct AcceptedSetting {
  const char* text;  // nullptr: unset
  BoardSetting::Kind kind;
  const char* options;
};

inline constexpr AcceptedSetting accepted_settings[] = {
    {nullptr, BoardSetting::Kind::automatic, ""},
    {"", BoardSetting::Kind::automatic, ""},
    {"auto", BoardSetting::Kind::automatic, ""},
    {"ppdev", BoardSetting::Kind::ppdev, ""},
    {"direct", BoardSetting::Kind::direct, ""},
    {"sim", BoardSetting::Kind::sim, ""},
    {"sim:", BoardSetting::Kind::sim, ""},
    {"sim:chip=1051,clock=virtual", BoardSetting::Kind::sim, "chip=1051,clock=virtual"},
};

inline constexpr const char* refused_settings[] = {
    "PPDEV", "lpt1", "simulator", "sim;chip=1051", " auto", "ppdev:x",
};

}  // namespace velnor::platform::cases
