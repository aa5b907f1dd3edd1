#pragma once
// ostrel: one Intel HEX file to a raw binary image of up to 64 KB, listing every record
// as it goes.
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "image/hex.h"
#include "ostrel/files.h"

namespace velnor::ostrel {

// rfile = name + ".hex", wfile = name + ".bin"; prints both, rfile first.
void fnames(std::string& wfile, std::string& rfile, const std::string& name,
            std::ostream& out);

// "\nNN AAAA TT" then " DD" for each data byte and " CC" for the checksum as read.
std::string listing_line(const image::HexRecord& record);

// The number of a stop signal that has arrived, 0 while none has.
using PendingStop = std::function<int()>;

// The whole run: `args` as main's argv, program name first. Returns the exit status:
// 128 + N when stop signal N ended it, with the output's temporary gone and an old
// output as it was.
int run(const std::vector<std::string>& args, std::ostream& out, FileSystem& files,
        const PendingStop& pending = {});

}  // namespace velnor::ostrel
