#include "platform/signals.h"

#include <poll.h>

#include <cerrno>
#include <csignal>
#include <iterator>

#include "platform/error.h"

namespace velnor::platform {

namespace {

// A handler can do nothing but note the signal: POSIX leaves it no other safe way to
// reach the program.
volatile std::sig_atomic_t first_stop = 0;

extern "C" void note_stop(int signal_number) {
  if (first_stop == 0) first_stop = signal_number;
}

volatile std::sig_atomic_t window_changed = 0;

extern "C" void note_window_change(int) { window_changed = 1; }

bool ignored(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_IGN;
}

// The stop signals as a set, for a wait that lets them in atomically (ppoll).
sigset_t stop_set() {
  sigset_t stops;
  sigemptyset(&stops);
  for (const int signal_number : stop_signal_numbers) sigaddset(&stops, signal_number);
  return stops;
}

}  // namespace

void ignore_write_signals() {
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
}

StopSignals::StopSignals() : previous_{} {
  first_stop = 0;
  struct sigaction action {};
  action.sa_handler = note_stop;
  // Every stop signal waits while the handler notes one, so the first stays the first.
  action.sa_mask = stop_set();
  action.sa_flags = 0;  // no SA_RESTART
  for (std::size_t i = 0; i < std::size(stop_signal_numbers); ++i) {
    ::sigaction(stop_signal_numbers[i], nullptr, &previous_[i]);
    // Catching a signal the caller chose to ignore would stop a run the user meant to
    // survive a hang-up.
    if (!ignored(previous_[i])) ::sigaction(stop_signal_numbers[i], &action, nullptr);
  }
}

StopSignals::~StopSignals() {
  for (std::size_t i = 0; i < std::size(stop_signal_numbers); ++i)
    ::sigaction(stop_signal_numbers[i], &previous_[i], nullptr);
}

int StopSignals::pending() const { return first_stop; }

void StopSignals::wait_readable(int fd) const { wait_readable(fd, -1); }

bool StopSignals::wait_readable(int fd, int wake) const {
  const sigset_t stops = stop_set();
  for (;;) {
    // The signals stay blocked between the look at the flag and the wait, so one that
    // arrives in between interrupts the wait instead of being missed.
    sigset_t open_mask;
    ::sigprocmask(SIG_BLOCK, &stops, &open_mask);
    if (const int signal_number = pending(); signal_number != 0) {
      ::sigprocmask(SIG_SETMASK, &open_mask, nullptr);
      throw Stop(signal_number);
    }
    pollfd watch[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    const int ready = ::ppoll(watch, 2, nullptr, &open_mask);
    ::sigprocmask(SIG_SETMASK, &open_mask, nullptr);
    if (ready > 0) return watch[0].revents != 0 || watch[1].revents == 0;
    if (ready < 0 && errno != EINTR) return true;  // the read reports what is wrong
  }
}

WindowChanges::WindowChanges() : previous_{} {
  window_changed = 0;
  struct sigaction action {};
  action.sa_handler = note_window_change;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGWINCH, &action, &previous_);
}

WindowChanges::~WindowChanges() { ::sigaction(SIGWINCH, &previous_, nullptr); }

bool WindowChanges::take() {
  if (window_changed == 0) return false;
  window_changed = 0;
  return true;
}

}  // namespace velnor::platform
