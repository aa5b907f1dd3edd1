#pragma once
// Which folders each top-level folder of the source tree may include, besides itself: the
// layers of design.md, read from the bottom up. This table is the one place an arrow is
// allowed; a folder that is not in it fails the layering test until it gets a row.
#include <string_view>

namespace velnor::layering {

struct Layer {
  std::string_view folder;
  std::string_view below;  // the folders it may include, blank-separated; "*" for any
};

inline constexpr std::string_view anything = "*";

// What the three programs stand on (and a new front end beside them).
inline constexpr std::string_view under_programs = "platform image driver sim console";

inline constexpr Layer layers[] = {
    {"platform", ""},
    {"image", "platform"},
    // The simulated board is a backend of platform and the driver's independent check, so
    // it never sees the driver's code.
    {"sim", "platform"},
    {"driver", "platform image"},
    {"console", "platform"},
    // velnor COMMAND: a front end beside the programs, handed over to by velnor's main.
    {"commands", under_programs},
    {"velnor", "platform image driver sim console commands"},
    {"quillet", under_programs},
    {"ostrel", under_programs},
    {"examples", ""},
    {"tests", anything},
    {"bench", anything},
};

// A folder of this name inside any folder holds fuzz targets and their seed writers, which
// take their cases from the tests and may include anything.
inline constexpr std::string_view fuzz_folder = "fuzz";

}  // namespace velnor::layering
