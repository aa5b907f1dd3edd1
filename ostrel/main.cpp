#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "ostrel/files.h"
#include "ostrel/ostrel.h"
#include "ostrel/usage.h"
#include "platform/signals.h"
#include "platform/standard_streams.h"
#include "platform/usage.h"

int main(int argc, char** argv) {
  velnor::platform::open_closed_standard_descriptors();
  if (const auto answered = velnor::platform::answer_self_query(argc, argv, "ostrel",
                                                                velnor::ostrel::usage_text))
    return *answered;
  // A reader that goes away, or the file size limit, must not kill the run half way
  // through the output file: the failed write is seen and reported instead.
  velnor::platform::ignore_write_signals();
  // A stop ends the run in order, so that the output's temporary goes with it.
  const velnor::platform::StopSignals signals;
  const auto pending = [&signals] { return signals.pending(); };
  const std::vector<std::string> args(argv, argv + argc);
  velnor::ostrel::RealFileSystem files(pending);
  velnor::ostrel::ListingBuffer listing(STDOUT_FILENO, pending);
  std::ostream out(&listing);
  int status = velnor::ostrel::run(args, out, files, pending);
  out.flush();
  // A stop's status stands: what the listing lost to it is no fault of its own.
  if (listing.error() != 0 && status <= 128) {
    std::string what = "\nostrel: the listing could not be written to standard output (" +
                       std::string(std::strerror(listing.error())) + ")";
    if (status == 0) what += "; " + args[1] + ".bin is complete";
    std::fprintf(stderr, "%s\n", what.c_str());
    status = 1;
  }
  return status;
}
