#pragma once
// A production run's job file: the image, its format and CRC-32 over the device, and the
// program options of a command line that was judged whole when the job was made, in
// TOML. velnor job new writes one, velnor job show prints one, velnor program --job runs
// one with the operator's own options beside it.
#include <string>
#include <vector>

#include "commands/cli/command_line.h"
#include "commands/chip/command_io.h"

namespace velnor::commands {

// velnor job new NAME.toml FILE [options] and velnor job show NAME.toml; `args` start at
// "job". Returns the exit status: 0 done, 2 refused.
int run_job_command(const std::vector<std::string>& args, CommandIo& console);

// velnor program --job NAME.toml [options]: the job's options with the operator's of
// `given` beside them, judged as a command line is, the job's name and CRC-32 and the
// image's CRC-32 it was made with filled in. Throws Refused for a job file that cannot be
// read or is wrong (its line and key) and for an option the job fixes; UsageError for
// what the two make together.
Request job_request(const Request& given);

}  // namespace velnor::commands
