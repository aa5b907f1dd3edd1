#pragma once
// Which folders each top-level folder of the source tree may include, besides itself: the
// suite's layers, read from the bottom up (platform, then the simulated board as one of
// its backends, the image and the driver, the screen, then the programmer layer that
// every front end stands on, then the front ends). This table is the one place an arrow
// is allowed; a folder that is not in it fails the layering test until it gets a row. A
// row may name a sub-folder ("commands/chip"): its files are that row's, not the folder's.
// A word of `below` may name one file ("driver/devices.h"): that file alone of its folder.
#include <string_view>

namespace velnor::layering {

struct Layer {
  std::string_view folder;
  std::string_view below;  // the folders it may include, blank-separated; "*" for any
};

inline constexpr std::string_view anything = "*";

// What the front ends stand on: the chip operations written once, and what they present
// with (the screen, the image files); of the driver, the device table alone.
inline constexpr std::string_view under_front_ends =
    "platform image driver/devices.h console programmer";

inline constexpr Layer layers[] = {
    {"platform", ""},
    {"image", "platform"},
    // The simulated board is a backend of platform and the driver's independent check, so
    // it never sees the driver's code.
    {"sim", "platform"},
    {"driver", "platform image"},
    {"console", "platform"},
    // The chip operations of every front end; it wires the simulated board and its
    // waveform into the board the settings name.
    {"programmer", "platform image driver sim"},
    // velnor COMMAND: a front end beside the programs, handed over to by velnor's main, in
    // rooms that stand on each other one way: the command line, one chip's command, the
    // production run, and the front door that hands a command line to its room.
    {"commands/cli", "platform image driver console programmer"},
    {"commands/chip", "platform image driver console programmer commands/cli"},
    {"commands/production",
     "platform image driver console programmer commands/cli commands/chip"},
    {"commands",
     "platform image driver/devices.h console programmer commands/cli commands/chip "
     "commands/production"},
    {"velnor", "platform image driver/devices.h console programmer commands commands/cli"},
    {"quillet", under_front_ends},
    {"ostrel", "platform image"},
    {"examples", ""},
    {"tests", anything},
    {"bench", anything},
};

// A folder of this name inside any folder holds fuzz targets and their seed writers, which
// take their cases from the tests and may include anything.
inline constexpr std::string_view fuzz_folder = "fuzz";

}  // namespace velnor::layering
