#include "platform/signals.h"

#include <gtest/gtest.h>

namespace velnor::platform {
namespace {

// The first stop signal is the one the run ends with, whatever follows it; one ignored at
// start (nohup) stays ignored, and the handlers from before come back afterwards.
TEST(StopSignals, TheFirstIsKeptAndOneIgnoredAtStartStaysSo) {
  struct sigaction ignore {}, before_hup {}, before_int {}, after {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGHUP, &ignore, &before_hup);
  ::sigaction(SIGINT, nullptr, &before_int);
  {
    const StopSignals stops;
    ::raise(SIGHUP);
    EXPECT_EQ(stops.pending(), 0);
    ::raise(SIGQUIT);
    ::raise(SIGINT);
    ::raise(SIGQUIT);
    ::raise(SIGTERM);
    EXPECT_EQ(stops.pending(), SIGQUIT);
  }
  ::sigaction(SIGHUP, nullptr, &after);
  EXPECT_EQ(after.sa_handler, SIG_IGN);
  ::sigaction(SIGINT, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before_int.sa_handler);
  ::sigaction(SIGHUP, &before_hup, nullptr);
}

}  // namespace
}  // namespace velnor::platform
