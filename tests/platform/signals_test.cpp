#include "platform/signals.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <thread>

#include "platform/error.h"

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

bool blocked_here(int signal_number) {
  sigset_t mask;
  ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, signal_number) == 1;
}

// While the threads run: the stop signals are blocked in every thread started meanwhile
// (but one ignored at start, which stays ignored, not queued), a signal sent to the
// process is noted by the thread that waits for them and ends a wait on another thread,
// and the maker's mask comes back afterwards.
TEST(StopSignalThread, KeepsTheStopsFromTheWorkersAndStillEndsTheirWaits) {
  struct sigaction ignore {}, before_hup {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGHUP, &ignore, &before_hup);
  int never[2];
  ASSERT_EQ(::pipe(never), 0);
  {
    const StopSignals stops;
    {
      const StopSignalThread waiter;
      bool int_blocked = false;
      bool hup_blocked = true;
      int stopped_by = 0;
      std::thread worker([&] {
        int_blocked = blocked_here(SIGINT);
        hup_blocked = blocked_here(SIGHUP);
        ::kill(::getpid(), SIGTERM);
        try {
          stops.wait_readable(never[0]);
        } catch (const Stop& stop) {
          stopped_by = stop.signal_number();
        }
      });
      worker.join();
      EXPECT_TRUE(int_blocked);
      EXPECT_FALSE(hup_blocked);
      EXPECT_EQ(stopped_by, SIGTERM);
      EXPECT_EQ(stops.pending(), SIGTERM);
    }
    EXPECT_FALSE(blocked_here(SIGINT));
  }
  ::close(never[0]);
  ::close(never[1]);
  ::sigaction(SIGHUP, &before_hup, nullptr);
}

}  // namespace
}  // namespace velnor::platform
