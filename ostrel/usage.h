/*
 * Supplies the text that main passes to answer_self_query before it sets up a conversion.
 */
#pragma once
// ostrel's --help text.
#include <string_view>

namespace velnor::ostrel {

// The exit statuses named here are those that run() and main() return, so a change there must be
// made here too.
inline constexpr std::string_view usage_text =
    "Usage: ostrel filename\n"
    "       ostrel --help | -h | --version\n"
    "\n"
    "Converts the Intel HEX file filename.hex to the raw binary image filename.bin,\n"
    "from address 0 to the highest byte any record reaches, and lists every record\n"
    "on standard output. It needs no programmer board.\n"
    "\n"
    "  filename   the base name of both files, without extension\n"
    "\n"
    "Exit status: 0 after a complete conversion, 1 on any failure, 128+N when\n"
    "ended by signal N.\n"
    "\n"
    "More: see man ostrel\n";

}  // namespace velnor::ostrel
